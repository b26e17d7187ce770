import { describe, expect, it } from "vitest";
import { groupPictures, QuickPictures, type GroupFile } from "./quickPictures";

const files = (n: number, clipAt: number[] = []): GroupFile[] =>
  Array.from({ length: n }, (_, i) => ({ path: `/f${i}`, clip: clipAt.includes(i), durationSec: 90 }));
const none = { pictureOf: () => undefined };

describe("pictures of a group", () => {
  it.each([
    // members, files with a preview, the files asked for
    [1, [], ["/f0"]],
    [2, ["/f1"], ["/f0"]],
    [7, ["/f2", "/f5"], ["/f0", "/f3", "/f6"]],
    [7, ["/f0", "/f3"], ["/f6"]],
    [7, ["/f1", "/f2", "/f4"], []],
    [3, ["/f0", "/f1", "/f2"], []],
  ])("%d files, previews of %j: quick pictures of %j", (n, withPreview, asked) => {
    const has = new Set<string>(withPreview as string[]);
    const r = groupPictures(files(n as number), (p) => (has.has(p) ? `${p}.jpg` : undefined), none);
    expect(r.wanted.map((f) => f.path)).toEqual(asked);
    expect(r.shown.map(([p]) => p)).toEqual(withPreview);
  });

  it("shows at most four, previews first, then the quick pictures made; a failed one is not asked again", () => {
    const made: Record<string, string | null> = { "/f0": "/q0.jpg", "/f9": null };
    const r = groupPictures(files(19), (p) => (p === "/f3" || p === "/f4" ? `${p}.jpg` : undefined), { pictureOf: (p) => made[p] });
    expect(r.shown).toEqual([["/f3", "/f3.jpg"], ["/f4", "/f4.jpg"], ["/f0", "/q0.jpg"]]);
    expect(r.wanted.map((f) => f.path)).toEqual(["/f18"]);
    const many = groupPictures(files(6), () => "x.jpg", none);
    expect(many.shown).toHaveLength(4);
  });
});

describe("the quick picture queue", () => {
  it("makes one at a time, each file once, a clip as a frame and a still as a preview", async () => {
    const calls: string[] = [];
    let running = 0;
    let most = 0;
    const q = new QuickPictures({
      async still(p) {
        running++;
        most = Math.max(most, running);
        calls.push(`still ${p}`);
        await new Promise((r) => setTimeout(r, 2));
        running--;
        if (p === "/f1") throw new Error("no preview");
        return `${p}.jpg`;
      },
      async clip(p, d) {
        calls.push(`clip ${p} ${d}`);
        return `${p}-frame.jpg`;
      },
      changed() {},
    });
    q.want(files(3, [2]));
    q.want(files(3, [2]));
    expect(q.isPending("/f0")).toBe(true);
    await q.idle();
    expect(calls).toEqual(["still /f0", "still /f1", "clip /f2 90"]);
    expect(most).toBe(1);
    expect([q.pictureOf("/f0"), q.pictureOf("/f1"), q.pictureOf("/f2")]).toEqual(["/f0.jpg", null, "/f2-frame.jpg"]);
    q.want(files(3));
    await q.idle();
    expect(calls).toHaveLength(3);
  });

  it("drops what was under way when reset, so another job's picture never shows", async () => {
    let release: (v: string) => void = () => {};
    const q = new QuickPictures({ still: () => new Promise((r) => (release = r)), clip: async () => null, changed() {} });
    q.want(files(1));
    q.reset();
    release("/old.jpg");
    await new Promise((r) => setTimeout(r, 5));
    expect(q.pictureOf("/f0")).toBeUndefined();
  });
});
