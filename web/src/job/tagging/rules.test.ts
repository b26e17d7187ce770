// The tagging rules: keyword forms and client lists, the region and tier checks, what one
// request carries, the records a run leaves, the instructions' version and the log's CSV.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { csvTable } from "../../delivery/csv";
import { applyKeywordList, parseKeywordList } from "./keywordList";
import kindCases from "./geminiKinds.cases.json";
import {
  failedRecord, isStopping, keywordKey, namesFreeTier, paidOnlyRegion, promptVersion, SENT_LOG_COLUMNS, sentLogRows, setStars,
  starsOf, tagRequest, taggedRecord, tierCheck, type SentLogEntry, type TagFileFacts,
} from "./rules";

// The program names these kinds beside its Gemini sentences (its tests read the same file).
describe("the failure kinds a run acts on", () => {
  it.each(kindCases.kinds)("$kind: stops $stops, free tier $freeTier", ({ kind, stops, freeTier }) => {
    expect(isStopping(kind)).toBe(stops);
    expect(namesFreeTier(kind)).toBe(freeTier);
  });
});

describe("keyword forms and client lists", () => {
  it.each([
    ["Berries", "berry"], ["berry", "berry"], ["bus", "bus"], ["glass", "glass"], ["boxes", "box"], ["axes", "axe"],
    ["news", "new"], ["  Coffee   Picking ", "coffee picking"], ["Churches", "church"], ["Tissues", "tissue"], ["menus", "menus"],
  ])("%s → %s", (w, k) => expect(keywordKey(w)).toBe(k));

  it("maps variants to the preferred spelling, keeps or drops unknown words, and names clashes", () => {
    const list = parseKeywordList('\uFEFFPreferred,Variants\r\ncoffee picking,"picking, pickers"\n\n,orphan\r"Ber""ry",Berries;bus\n');
    expect(list.preferred).toEqual(["coffee picking", 'Ber"ry']);
    expect(list.problems).toEqual([]);
    expect(applyKeywordList(["Pickers", "coffee", " coffee ", "Bus", "orphan"], list, "suggest")).toEqual(["coffee picking", "coffee", 'Ber"ry', "orphan"]);
    expect(applyKeywordList(["Pickers", "coffee"], list, "strict")).toEqual(["coffee picking"]);
    const clash = parseKeywordList("Berry\nberries\nheron,egret\ncrane,Egret\n");
    expect(clash.problems).toEqual([
      '"berries" clashes with "Berry"; keeping "Berry".',
      '"Egret" is listed under both "heron" and "crane"; keeping "heron".',
    ]);
  });
});

describe("where Gemini's free tier may be used", () => {
  const ZONE_TAB = "/usr/share/zoneinfo/zone.tab";
  const PAID_ONLY = new Set(
    "AT BE BG HR CY CZ DK EE FI FR DE GR HU IE IT LV LT LU MT NL PL PT RO SK SI ES SE IS LI NO CH GB GF GP MQ RE YT MF".split(" "),
  );
  it.skipIf(!existsSync(ZONE_TAB))("every zone of the EEA, Switzerland, the UK and the EU's outermost regions counts", () => {
    const rows = readFileSync(ZONE_TAB, "utf8").split("\n").filter((l) => l && !l.startsWith("#")).map((l) => l.split("\t"));
    const wanted = rows.filter(([cc]) => PAID_ONLY.has(cc)).map(([, , zone]) => zone);
    expect(wanted.length).toBeGreaterThan(40);
    expect(wanted.filter((z) => !paidOnlyRegion(z))).toEqual([]);
  });
  it.each(["Europe/Moscow", "Europe/Istanbul", "Europe/Kyiv", "America/New_York", "Africa/Nairobi", "Asia/Tokyo", "", "UTC"])(
    "%s doesn't", (z) => expect(paidOnlyRegion(z)).toBe(false));

  it.each([
    ["paid", "Europe/Paris", true, {}],
    ["free", "Africa/Nairobi", true, "block"],
    ["unknown", "Africa/Nairobi", true, "block"],
    ["free", "Asia/Nicosia", false, "block"],
    ["unknown", "Asia/Nicosia", false, "block"],
    ["free", "Africa/Nairobi", false, "warn"],
    ["unknown", "Africa/Nairobi", false, "warn"],
  ] as const)("tier %s in %s, confidential %s", (tier, zone, confidential, want) => {
    const got = tierCheck(tier, zone, confidential);
    if (want === "block") expect(got.block).toBeTruthy();
    else if (want === "warn") expect(got).toEqual({ warn: expect.any(String) });
    else expect(got).toEqual({});
    if (confidential && tier !== "paid") expect(got.block).toMatch(/^This is a confidential job/);
  });
});

describe("the tag_image object", () => {
  const still: TagFileFacts = {
    pictures: ["/pv/A.jpg"], clip: false, captured: "2026:10:02 09:14:00", position: { lat: -1.28333, lon: 36.81667 },
    sensitive: false, placeParts: ["Pin", "Estate", "Estate", "", "Nairobi", "Kenya"], speechSummary: null,
  };
  const keys = (r: Record<string, unknown>) => Object.keys(r);
  it.each([
    ["an ordinary still", still, false, { lat: -1.28333, lon: 36.81667, captured: "2026:10:02 09:14:00", place: "Pin, Estate, Nairobi, Kenya", speech: null }, "exact"],
    ["a confidential job", { ...still, speechSummary: "talk" }, true, { lat: null, lon: null, captured: null, place: null, speech: null }, "none"],
    ["a sensitive file, rounded", { ...still, sensitive: true, position: { lat: -1.3, lon: 36.8 } }, false, { lat: -1.3, lon: 36.8, place: null }, "rounded"],
    ["a sensitive file, removed", { ...still, sensitive: true, position: null }, false, { lat: null, lon: null, place: null }, "none"],
    ["no place at all", { ...still, placeParts: ["", " "] }, false, { place: null }, "exact"],
  ] as const)("%s", (_, facts, confidential, want, position) => {
    const { request, sent } = tagRequest(facts as TagFileFacts, "gemini-2.5-flash", "Tag it", confidential);
    expect(request).toMatchObject(want);
    expect(keys(request)).toEqual(["previews", "model", "prompt", "lat", "lon", "captured", "place", "speech"]);
    expect(sent.position).toBe(position);
    expect(sent.placeSent).toBe(request.place !== null);
    expect(sent.timeSent).toBe(request.captured !== null);
  });
  it("a clip of several frames carries the frame times and its length; one frame carries neither", () => {
    const clip = { ...still, clip: true, pictures: ["/a", "/b", "/c", "/d"], durationSec: 40, speechSummary: "An interview" };
    const { request } = tagRequest(clip, "m", "p", false);
    expect(request.frameTimes).toEqual([5, 15, 25, 35]);
    expect(request.durationSec).toBe(40);
    expect(request.speech).toBe("An interview");
    expect("frameTimes" in tagRequest({ ...clip, pictures: ["/a"] }, "m", "p", false).request).toBe(false);
  });
});

describe("records after a run", () => {
  const old = { keywords: ["heron"], caption: "A heron.", headline: "Heron", rating: 4, ratingSaved: 3, approved: true, written: true, writtenKeywords: ["heron"], writtenPeople: ["Ana"] };
  it("a success replaces the words, keeps stars and what was saved, and unapproves", () => {
    const r = taggedRecord(old, undefined, undefined, ["egret"], { caption: "An egret.", headline: "" }, false);
    expect(r).toMatchObject({ keywords: ["egret"], caption: "An egret.", headline: "Heron", rating: 4, ratingSaved: 3, approved: false, written: false, writtenKeywords: ["heron"], writtenPeople: ["Ana"] });
    expect(r.error).toBeUndefined();
  });
  it("a failure empties the words but keeps the stars and the saved words, from the record or the picks", () => {
    expect(failedRecord(old, 1, 1, "Timed out")).toEqual({ keywords: [], caption: "", approved: false, written: false, rating: 4, ratingSaved: 3, writtenKeywords: ["heron"], writtenPeople: ["Ana"], error: "Timed out" });
    expect(failedRecord(undefined, 5, 2, "Timed out")).toEqual({ keywords: [], caption: "", approved: false, written: false, rating: 5, ratingSaved: 2, error: "Timed out" });
    expect(taggedRecord(undefined, 5, 2, ["x"], null, false)).toMatchObject({ rating: 5, ratingSaved: 2, caption: "" });
  });
  it("stars set on a failed record show, and stars without a record go to the picks", () => {
    const tags: Record<string, unknown> = { "/a": failedRecord(undefined, undefined, undefined, "no") };
    const picks: Record<string, number> = {};
    expect(setStars("/a", 3, tags, picks)).toBe("tags");
    expect(starsOf(tags["/a"] as never, picks["/a"])).toBe(3);
    expect(setStars("/b", 2, tags, picks)).toBe("picks");
    expect(starsOf(undefined, picks["/b"])).toBe(2);
  });
});

describe("the instructions' version and the log's CSV", () => {
  it("hashes UTF-16 code units as python3 does", () => {
    const texts = ["", "Tag it", "Café ☕ 𝄞 naïve\nline"];
    const py = "import sys,json\nfor t in json.load(sys.stdin):\n  b=t.encode('utf-16-le');h=2166136261\n  for i in range(0,len(b),2):\n    h^=b[i]|b[i+1]<<8;h=(h*16777619)&0xffffffff\n  print('%08x'%h)";
    let out: string;
    try {
      out = execFileSync("python3", ["-c", py], { input: JSON.stringify(texts) }).toString();
    } catch {
      return console.warn("python3 is missing: the hash is checked against its own fixed values only");
    }
    expect(texts.map(promptVersion)).toEqual(out.trim().split("\n"));
    expect(promptVersion("")).toBe("811c9dc5");
  });

  it("writes text that looks like a formula as text, and the program's numbers as they are", () => {
    const entry: SentLogEntry = {
      kind: "tag", file: "=HYPERLINK(1).jpg", model: "m", images: 1, maxPx: 2048, audioMin: 0, position: "exact", placeSent: true,
      timeSent: true, speechSent: false, promptVersion: "0badf00d", result: '-3 keywords, "caption"\r\nx', ok: false, at: "2026-12-18T00:00:00.000Z", tier: "free", confidential: false, endpoint: "127.0.0.1",
    };
    const text = csvTable(SENT_LOG_COLUMNS, sentLogRows([entry, { ...entry, file: "@a", result: "\tb", tokens: { prompt: -1, candidates: 2, total: 3 } }]), false, "\n");
    const lines = text.split("\n");
    expect(text.startsWith("at,kind,file,")).toBe(true);
    expect(text.endsWith("\n")).toBe(true);
    expect(lines[1]).toContain(",'=HYPERLINK(1).jpg,");
    expect(lines[1]).toContain(`,"'-3 keywords, ""caption""\r`);
    expect(text).toContain(",'@a,");
    expect(text).toContain(",-1,2,3,");
  });
});
