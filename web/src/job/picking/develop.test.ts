import { describe, expect, it } from "vitest";
import { exportItems, FULL_AFTER_MS, RenderQueue, renderPx, type RenderWish } from "./develop";

/** A clock the test moves by hand, and renders it answers when told. */
function rig() {
  const timers: { at: number; fn: () => void }[] = [];
  let now = 0;
  const asked: RenderWish[] = [];
  const pending: ((out: string) => void)[] = [];
  const results: { draft: boolean; out: string | null }[] = [];
  let running = 0;
  let most = 0;
  const q = new RenderQueue(
    (w) => {
      asked.push(w);
      running++;
      most = Math.max(most, running);
      return new Promise((resolve) => pending.push((out) => {
        running--;
        resolve({ ok: true, out });
      }));
    },
    (r) => results.push({ draft: r.draft, out: r.out }),
    (fn, ms) => {
      timers.push({ at: now + ms, fn });
      return timers.length as unknown as ReturnType<typeof setTimeout>;
    },
    (t) => void (timers[(t as unknown as number) - 1].fn = () => {}),
  );
  const tick = (ms: number) => {
    now += ms;
    for (const t of timers.splice(0)) (t.at <= now ? t.fn() : timers.push(t));
  };
  const answer = async (out: string) => {
    pending.shift()!(out);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { q, asked, results, tick, answer, most: () => most };
}

describe("the editor's renders", () => {
  it("a draft at once, the full one after the last change, never two at once, the newest wish replacing the waiting one", async () => {
    const r = rig();
    r.q.changed("/a.dng", { exposure: 0.1 }, 1600);
    r.tick(100);
    r.q.changed("/a.dng", { exposure: 0.2 }, 1600);
    r.q.changed("/a.dng", { exposure: 0.3 }, 1600);
    expect(r.asked.map((w) => [w.draft, (w.params as { exposure: number }).exposure])).toEqual([[true, 0.1]]);
    await r.answer("d1");
    // the waiting draft is the newest one; 0.2 never renders
    expect(r.asked.map((w) => (w.params as { exposure: number }).exposure)).toEqual([0.1, 0.3]);
    r.tick(FULL_AFTER_MS - 1);
    await r.answer("d3");
    expect(r.asked).toHaveLength(2);
    r.tick(1);
    expect(r.asked.at(-1)).toEqual({ path: "/a.dng", params: { exposure: 0.3 }, maxPx: 1600, draft: false });
    await r.answer("f3");
    expect(r.results).toEqual([{ draft: true, out: "d1" }, { draft: true, out: "d3" }, { draft: false, out: "f3" }]);
    expect(r.most()).toBe(1);
  });

  it("sizes and export items", () => {
    expect(renderPx(1920, 1080, 2)).toBe(2560);
    expect(renderPx(1280, 800, 1)).toBe(1280);
    expect(renderPx(undefined, undefined, 2)).toBe(1600);
    expect(exportItems(["/s/A.ARW", "/s/B.v2.DNG"], { "/s/A.ARW": { exposure: 0.5, shadows: 0 } }, (p) => (p.endsWith("ARW") ? "/s/A.xmp" : undefined)))
      .toEqual([
        { path: "/s/A.ARW", name: "A", params: { exposure: 0.5 }, meta: ["/s/A.ARW", "/s/A.xmp"] },
        { path: "/s/B.v2.DNG", name: "B.v2", params: {}, meta: ["/s/B.v2.DNG"] },
      ]);
  });
});
