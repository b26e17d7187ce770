// @vitest-environment jsdom
// Two bodies with ffmpeg's clips on their cards: the clips name no camera of their own, and every
// place that counts the job's cameras says two, with no clock to set for a third.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { credits, creditsLoaded } from "../../job/places/step";
import { clips, offloadRecords, photos, state } from "../../job/store";
import { clipOf, type ClipRecord } from "../../job/records";
import { JobOverview } from "../overview/screens";
import { ClocksStep } from "../location/ClocksStep";
import { FilesStep } from "./FilesStep";
import { makeShootReport } from "../../job/shootReport";

beforeAll(installFakeProgram);

const A = "/drive/2026-12-24/EOS_DIGITAL_01";
const B = "/drive/2026-12-24/NIKON_01";
const canon = { make: "Canon", model: "Canon EOS R5", serial: "0312" };
const nikon = { make: "NIKON CORPORATION", model: "NIKON Z 6_2", serial: "7781" };
const clip = (path: string): ClipRecord => ({
  path, fileName: path.split("/").pop()!, make: "", model: "", serial: "", captured: "2026:12:24 10:30:00", lat: null, lon: null, durationSec: 4,
});

const photosOf = () => photos.value;

function twoBodies(onCards: boolean): void {
  freshJob([
    ...Array.from({ length: 12 }, (_, i) => still(`${A}/DCIM/100CANON/IMG_${i}.JPG`, { ...canon, captured: "2026:12:24 10:00:00" })),
    ...Array.from({ length: 6 }, (_, i) => still(`${B}/DCIM/100NIKON/DSC_${i}.JPG`, { ...nikon, captured: "2026:12:24 11:00:00" })),
  ]);
  state.value = { ...state.value, folders: [A, B] };
  clips.value = [clip(`${A}/PRIVATE/C0001.MP4`), clip(`${A}/PRIVATE/C0002.MP4`), clip(`${B}/DCIM/100NIKON/DSC_9.MOV`)].map(clipOf);
  // The offload's hash list beside each card's copy covers every file of it.
  const list = (root: string) => `${root}/ascmhl/0001_${root.split("/").pop()}_2026-12-24_100000Z.mhl`;
  const all = [...photosOf(), ...clips.value].map((f) => f.path);
  offloadRecords.value = onCards ? Object.fromEntries(all.map((p) => [p, { path: p, mhlFile: list(p.startsWith(A) ? A : B) }])) : {};
}

async function shown(screen: () => preact.JSX.Element): Promise<HTMLElement> {
  const root = document.createElement("div");
  document.body.append(root);
  await act(() => render(screen(), root));
  return root;
}

describe("a job of two bodies with ffmpeg's clips on their cards", () => {
  it("says two cameras everywhere it counts them, and no clock for the clips", async () => {
    twoBodies(true);
    const overview = await shown(() => <JobOverview />);
    expect(overview.textContent).toContain("18 photos, 3 clips from 2 cameras.");
    const files = await shown(() => <FilesStep />);
    const rows = [...files.querySelectorAll('table[aria-label="Cameras"] tbody tr')].map((r) => r.textContent);
    expect(rows).toEqual([expect.stringContaining("Canon EOS R5 (body 0312)12 photos, 2 clips"), expect.stringContaining("NIKON Z 6_2 (body 7781)6 photos, 1 clip")]);
    expect(files.querySelector('[aria-label="Day by day"] tbody')?.textContent).toContain("21 (2 cameras)");
    const clocks = await shown(() => <ClocksStep />);
    expect(clocks.textContent).not.toContain("Unknown camera");
    expect(clocks.textContent).not.toContain("No camera named");
    expect(clocks.textContent?.split("Pick from this camera's photos").length).toBe(3);
  });

  const report = async () => {
    state.value = { ...state.value, exportDir: "/out" };
    let html = "";
    await makeShootReport({
      thumbnails: async (paths) => paths.map(() => null),
      writeTextFile: async (_, contents) => void (html = contents),
      openReport: async () => null,
      revealInFinder: async () => null,
    });
    const table = /<h3>By camera<\/h3><table>.*?<\/table>/.exec(html)?.[0] ?? "";
    const rows = (body: string) => [...body.matchAll(/<tr><td>(.*?)<\/td>/g)].map((m) => m[1]);
    return {
      html,
      cameras: rows(/<\/thead><tbody>(.*?)<\/tbody>/.exec(table)?.[1] ?? ""),
      apart: rows(/<tbody class="apart">(.*?)<\/tbody>/.exec(table)?.[1] ?? ""),
    };
  };

  it("names whose the files are in a report made before any screen read the credits", async () => {
    twoBodies(true);
    creditsLoaded.value = false;
    credits.value = { ...credits.value, creator: "" };
    program.answers.load_app_file = (a) => (a.name === "credits.json" ? JSON.stringify({ creator: "Ana Field" }) : null);
    const { html } = await report();
    const crew = /<h3>By crew member<\/h3><table>.*?<\/table>/.exec(html)?.[0] ?? "";
    expect([...crew.matchAll(/<tr><td>(.*?)<\/td>/g)].map((m) => m[1])).toEqual(["Ana Field"]);
  });

  it("gives the shoot report's By camera a row per body", async () => {
    twoBodies(true);
    const { cameras, apart } = await report();
    expect(cameras).toEqual(["Canon EOS R5 (body 0312)", "NIKON Z 6_2 (body 7781)"]);
    expect(apart).toEqual([]);
  });

  it("says apart in the shoot report the clips no card names a camera for, after the bodies", async () => {
    twoBodies(false);
    const { html, cameras, apart } = await report();
    expect(cameras).toEqual(["Canon EOS R5 (body 0312)", "NIKON Z 6_2 (body 7781)"]);
    expect(apart).toEqual(["With no camera named"]);
    expect(html).toContain("Canon EOS R5 (body 0312): 12 · NIKON Z 6_2 (body 7781): 6; 3 clips with no camera named");
    // Nowhere on the page is it a camera of its own (the summary for other programs keeps its list as it was).
    expect(html.split('<script type="application/json"')[0]).not.toContain("No camera named");
  });

  it("counts the clips apart where no card names their camera, never as a camera", async () => {
    twoBodies(false);
    const overview = await shown(() => <JobOverview />);
    expect(overview.textContent).toContain("18 photos, 3 clips from 2 cameras; 3 clips with no camera named.");
    const files = await shown(() => <FilesStep />);
    expect(files.querySelector('[aria-label="Day by day"] tbody')?.textContent).toContain("21 (2 cameras; 3 clips with no camera named)");
    const clocks = await shown(() => <ClocksStep />);
    expect(clocks.textContent).toContain("3 clips with no camera named: no camera, so no clock to set for them.");
    expect(clocks.textContent).not.toContain("Unknown camera");
    expect(clocks.textContent?.split("Pick from this camera's photos").length).toBe(3);
  });
});
