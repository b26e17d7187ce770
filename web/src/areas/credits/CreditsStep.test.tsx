// @vitest-environment jsdom
// The step's screen on a small job: what it counts and offers before anything is written.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { newJobState } from "../../job/jobFile";
import type { PhotoRecord } from "../../job/photoAnswers";
import { photos, state } from "../../job/store";
import { CreditsStep } from "./CreditsStep";

const still = (path: string, lat: number | null, lon: number | null, caption: string | null = null): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial: "1", captured: "2026:05:01 10:00:00",
  tzOffset: null, lat, lon, keywords: [], caption, hasBackup: false,
});

beforeAll(() => {
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  useTransport({
    ...base,
    invoke: async (command: string) => {
      if (command === "load_app_file") return JSON.stringify({ creator: "Ana" });
      if (command === "field_info") return { folder: null };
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
    expect(text).toContain('1 files are protected: 1 mentions "nest"');
    expect(text).toContain("Group 1");
    expect(text).toContain("2 photos, 0 clips · 2026-05-01 · about 50 m across");
    expect(text).toContain("Kept on this computer for the next job");
    expect(text).toContain("Protect the photos now");
    render(null, root);
  });
});
