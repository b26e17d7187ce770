// @vitest-environment jsdom
// The step's screen on a small job: what it counts and offers before anything is written.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { newJobState } from "../../job/jobFile";
import type { PhotoRecord } from "../../client/answers/photos";
import { clipOf } from "../../job/records";
import { clips, photos, state } from "../../job/store";
import { CreditsStep } from "./CreditsStep";

const still = (path: string, lat: number | null, lon: number | null, caption: string | null = null): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial: "1", captured: "2026:05:01 10:00:00",
  tzOffset: null, lat, lon, keywords: [], caption, hasBackup: false,
});

const calls: [string, Record<string, unknown>][] = [];

// Leaflet draws on a canvas jsdom doesn't have: the map here lists what it was asked to draw.
vi.mock("../map/LocationMap", () => ({
  LocationMap: (p: { areas: { name: string; dashed: boolean }[]; dots: unknown[]; pins: { label: string }[] }) => (
    <ul aria-label="Map">
      {p.areas.map((a) => <li key={a.name}>{a.dashed ? "dashed " : ""}{a.name}</li>)}
      <li>{p.dots.length} dots</li>
    </ul>
  ),
}));

beforeAll(() => {
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  useTransport({
    ...base,
    invoke: async (command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === "load_app_file") return JSON.stringify({ creator: "Ana" });
      if (command === "field_info") return { folder: null };
      if (command === "extract_frames") return [`/prev/${String(args.clip).split("/").pop()}-1.jpg`];
      if (command === "extract_previews") {
        const raw = (args.raws as string[])[0];
        return [{ raw, result: { raw, preview: `/prev/${raw.split("/").pop()}.jpg`, method: "embedded", width: 1, height: 1 }, error: null }];
      }
      return null;
    },
  } as never);
});

describe("the Credits & places screen", () => {
  it("counts the stills to write, the sensitive files and the groups still to name", async () => {
    state.value = newJobState();
    photos.value = [still("/c/a.jpg", -1.2864, 36.8172), still("/c/b.jpg", -1.2865, 36.8172, "weaver nests"), still("/c/c.jpg", null, null)];
    const root = document.createElement("div");
    await act(async () => render(<CreditsStep />, root));
    // The step reads the shared files when it mounts; the screen follows once they arrive.
    await new Promise((r) => setTimeout(r, 30));
    await act(async () => {});
    const text = root.textContent ?? "";
    expect(text).toContain("Save credits and places to 3 files");
    expect(text).toContain('1 file is protected: 1 mentions "nest"');
    expect(text).toContain("Group 1");
    expect(text).toContain("2 photos, 0 clips · 2026-05-01 · about 50 m across");
    expect(text).toContain("Kept on this computer for the next job");
    expect(text).toContain("Protect the photos now");
    expect(text).toContain("Pictures appear once the job has a previews folder.");
    const map = () => root.querySelector('[aria-label="Map"]')!.textContent;
    expect(map()).toBe("dashed Group 12 dots");
    const field = root.querySelector<HTMLInputElement>('input[placeholder="e.g. Zevuvo Estate"]')!;
    // Name it on an empty field says what it needs instead of doing nothing.
    const nameIt = () => [...root.querySelectorAll("button")].find((b) => b.textContent === "Name it")!;
    await act(async () => nameIt().click());
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Type a name for this place first.");
    await act(async () => {
      field.value = "Dudaz factory";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(map()).toBe("dashed Group 12 dots");
    await act(async () => void field.dispatchEvent(new Event("change", { bubbles: true })));
    expect(map()).toBe("dashed Dudaz factory2 dots");
    await act(async () => [...root.querySelectorAll("button")].find((b) => b.textContent === "Name it")!.click());
    expect(map()).toBe("Dudaz factory2 dots");
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(calls.some(([c]) => c === "extract_previews")).toBe(false);
    render(null, root);
  });

  it("makes quick pictures of a group's first, middle and last file once the job has a previews folder", async () => {
    state.value = { ...newJobState(), outDir: "/prev" };
    photos.value = [still("/c/a.jpg", -1.2864, 36.8172), still("/c/b.jpg", -1.2865, 36.8172), still("/c/d.jpg", -1.2866, 36.8172)];
    clips.value = [clipOf({ ...still("/c/e.mov", -1.2867, 36.8172), captured: "2026:05:01 11:00:00", durationSec: 75 })];
    calls.length = 0;
    const root = document.createElement("div");
    await act(async () => render(<CreditsStep />, root));
    for (let i = 0; i < 20 && root.querySelectorAll(".group-pictures img").length < 3; i++) {
      await act(async () => void (await new Promise((r) => setTimeout(r, 10))));
    }
    const asked = calls.filter(([c]) => c === "extract_previews" || c === "extract_frames").map(([, a]) => a);
    expect(asked).toEqual([
      ...["/c/a.jpg", "/c/b.jpg"].map((p) => ({ raws: [p], outDir: "/prev/quick pictures", maxPx: 2048 })),
      { clip: "/c/e.mov", outDir: "/prev/quick pictures", durationSec: 75, count: 1, maxPx: 480, boost: true },
    ]);
    expect([...root.querySelectorAll(".group-pictures img")].map((i) => i.getAttribute("alt"))).toEqual(["a.jpg", "b.jpg", "e.mov"]);
    expect(root.textContent).not.toContain("Making pictures…");
    render(null, root);
  });
});
