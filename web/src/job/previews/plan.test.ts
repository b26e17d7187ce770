// The previews step's rules: frames per clip, when frames are out of date, which stored records
// are trusted, and the step's one action.
import { describe, expect, it } from "vitest";
import { clipOf, type MediaRecord } from "../records";
import { frameCount, framesOutOfDate, previewAction, trustedPreview } from "./plan";

const inside = (p: string, f: string) => p === f || p.startsWith(`${f}/`);

const clip = (path: string, durationSec?: number): MediaRecord =>
  clipOf({ path, fileName: path.split("/").pop()!, make: "", model: "", serial: "", captured: null, lat: null, lon: null, durationSec });
const photo = (path: string) => ({ path, fileName: path.split("/").pop()!, make: "", model: "", serial: "", captured: null, tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false }) as MediaRecord;

describe("frames of a clip", () => {
  it.each([
    [600, 3, 30],
    [10, 3, 3],
    [7200, 12, 60],
    [undefined, 3, 3],
    [-40, 12, 3],
    [95, 3, 5],
    [Number.NaN, 3, 3],
  ])("%s s at %i a minute gets %i", (sec, perMin, n) => expect(frameCount(sec, perMin)).toBe(n));

  it("frames made with another setting are out of date; an older record is judged by its count", () => {
    const rec = { raw: "/c/a.mp4", preview: "/p/1.jpg", method: "frames" as const, width: 0, height: 0, frames: Array(30).fill("/p/x.jpg"), perMin: 3 };
    expect(framesOutOfDate(rec, 3, 600)).toBe(false);
    expect(framesOutOfDate(rec, 4, 600)).toBe(true);
    const old = { ...rec, perMin: undefined };
    expect(framesOutOfDate(old, 3, 600)).toBe(false);
    expect(framesOutOfDate(old, 3, 1200)).toBe(true);
  });
});

describe("stored previews", () => {
  const rec = (preview: string, frames?: string[]) => ({ raw: "/card/A.ARW", preview, method: "embedded", width: 1, height: 1, frames });
  it.each([
    ["inside its folder", rec("/job/previews/A.jpg"), true],
    ["outside its folder", rec("/home/me/.ssh/id_rsa"), false],
    ["climbing out with ..", rec("/job/previews/../../etc/passwd"), false],
    ["a frame outside", rec("/job/previews/a-1.jpg", ["/job/previews/a-1.jpg", "/etc/shadow"]), false],
    ["frames inside", rec("/job/previews/a-1.jpg", ["/job/previews/a-1.jpg", "/job/previews/a-2.jpg"]), true],
    ["no preview path", { raw: "/x" }, false],
    ["not an object", "boo", false],
  ])("a record %s is %s", (_, r, kept) => expect(trustedPreview(r, "/job/previews", inside) !== null).toBe(kept));
});

describe("the step's action", () => {
  const pv = (p: string) => ({ raw: p, preview: `/pv/${p}`, method: "embedded" });
  it("counts a JPEG twin with its raw, asks for the rest, and for new frames after a change", () => {
    const files = [photo("/c/A.ARW"), photo("/c/A.JPG"), photo("/c/B.ARW"), clip("/c/C.MP4", 600)];
    const twins = new Set(["/c/A.JPG"]);
    expect(previewAction(files, {}, 3, twins).text).toBe("Make 3 previews");
    const some = { "/c/A.ARW": pv("/c/A.ARW") };
    expect(previewAction(files, some, 3, twins).text).toBe("Make the remaining 2 previews");
    const framed = { raw: "/c/C.MP4", preview: "/pv/c1.jpg", frames: ["/pv/c1.jpg"], perMin: 3, method: "frames" };
    const all = { ...some, "/c/B.ARW": pv("/c/B.ARW"), "/c/C.MP4": framed };
    expect(previewAction(files, all, 3, twins)).toEqual({ done: true, text: "All 4 previews are ready (1 JPEG twin is reviewed with its raw)." });
    expect(previewAction(files, all, 5, twins).text).toBe("Make new frames for 1 clip");
  });
});
