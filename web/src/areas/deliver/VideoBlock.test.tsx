// @vitest-environment jsdom
// The Deliver step's video part: the export run writes every ticked file into the exports
// folder and marks the step done; a log import lays its values onto the clips.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import type { ClipScanRecord } from "../../client/answers/clips";
import { busyTask } from "../../shell/activity";
import { installAreas, stepAreas } from "../../shell/areas";
import { emptyJob, job } from "../../shell/jobState";
import { clipOf, type ClipRecord } from "../../job/records";
import { clips, offloadRecords, state } from "../../job/store";
import { freshJob, installFakeProgram, logged, program } from "../../job/write/fakeProgram";
import { deliverArea } from "./area";
import { lastRun, logResult, logTable } from "./actions";
import { currentToast } from "../../shell/toast";

const scanRow = (path: string, over: Partial<ClipScanRecord> = {}): ClipScanRecord => ({
  path, fileName: path.split("/").pop()!, make: "Sony", model: "FX6", serial: "", captured: "2026:10:02 09:14:00", tzOffset: null,
  lat: null, lon: null, durationSec: 10, fpsNum: 25, fpsDen: 1, frames: 250, width: 1920, height: 1080, timecode: "10:00:00:00",
  hasAudio: true, audioChannels: 2, audioRate: 48000, srtTrack: [], rawFormat: null, proxy: null, reel: "A001", audioOnly: false,
  scene: null, take: null, soundNote: null, circled: false, tracks: [], recordFps: null, roughGps: null, ...over,
});

beforeAll(() => {
  installFakeProgram();
  installAreas([deliverArea]);
});

function openStep(rows: ClipScanRecord[]) {
  freshJob([]);
  lastRun.value = null;
  logTable.value = null;
  logResult.value = null;
  clips.value = rows.map((r) => clipOf(r as unknown as ClipRecord));
  state.value = { ...state.value, exportDir: "/out", job: "Kenya coffee" };
  job.value = { ...emptyJob(), folders: ["/media/card"], stills: 0, clips: rows.length };
  const Screen = stepAreas().find((a) => a.step === 8)!.component;
  const root = document.createElement("div");
  act(() => render(<Screen title="Deliver video" />, root));
  return root;
}

/** Lets the run's chain of awaited commands finish. */
async function settle() {
  for (let i = 0; i < 50 && (busyTask.value || i < 5); i++) await act(async () => {});
}

const button = (root: Element, text: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;

describe("the video part of the Deliver step", () => {
  it("makes the shoot report from its button and says on screen where it went", async () => {
    const root = openStep([scanRow("/media/card/A001C001.MXF")]);
    currentToast.value = null;
    const report = button(root, "Shoot report");
    expect(report.disabled).toBe(false);
    await act(async () => report.click());
    await settle();
    const path = "/out/Kenya coffee shoot report.html";
    expect(program.callsOf("write_text_file").map((a) => a.path)).toContain(path);
    expect(currentToast.value).toMatchObject({ text: "Saved Kenya coffee shoot report.html in /out.", action: { label: "Show in Files" } });
    program.calls.length = 0;
    currentToast.value!.action!.run();
    await act(async () => {});
    expect(program.callsOf("reveal_in_finder")).toEqual([{ path }]);
  });

  it("exports every ticked format into the folder and marks the step done", async () => {
    const root = openStep([scanRow("/media/card/A001C001.MXF"), scanRow("/media/card/A001C002.MXF", { timecode: null, fpsNum: 0, fpsDen: 0 })]);
    expect(root.textContent).toContain("2 clips. 0 have place names and 0 have approved keywords. 1 has no timecode, so it starts at 00:00:00:00 in the exports.");
    await act(async () => button(root, "Export 2 clips").click());
    await settle();
    const written = program.callsOf("write_text_file").map((a) => a.path);
    expect(written).toEqual([
      "/out/Kenya_coffee_shot-log.csv", "/out/Kenya_coffee_resolve-metadata.csv", "/out/Kenya_coffee_finalcut.fcpxml",
      "/out/Kenya_coffee_avid_25fps.ale", "/out/Kenya_coffee_premiere.xml",
    ]);
    expect(logged()).toContain("warn: 1 clips have no readable frame rate, so 25 fps is assumed in the exports: A001C002.MXF");
    expect(logged()).toContain("info: Exported 2 clips.");
    expect(state.value.done).toContain(8);
    expect(root.querySelector(".written")!.textContent).toContain("Kenya_coffee_premiere.xml");
    expect(button(root, "Show in Files")).toBeTruthy();
    render(null, root);
  });

  it("exports left-out clips too, with their offload checksum and the field log's good take", async () => {
    const root = openStep([scanRow("/media/card/A001C001.MXF", { captured: "2026:10:02 09:00:00" }), scanRow("/media/card/A001C002.MXF")]);
    act(() => {
      state.value = {
        ...state.value, excluded: ["/media/card/A001C001.MXF"],
        clocks: {}, fieldLogs: [],
      };
      offloadRecords.value = { "/media/card/A001C001.MXF": { path: "/media/card/A001C001.MXF", algorithm: "xxh64", hash: "0123abcd" } };
    });
    await act(async () => button(root, "Export 2 clips").click());
    await settle();
    const shotLog = String(program.callsOf("write_text_file")[0]!.contents).split("\r\n");
    expect(shotLog[1]!.startsWith("A001C001.MXF,")).toBe(true);
    expect(shotLog[1]).toContain("xxh64 0123abcd");
    offloadRecords.value = {};
    render(null, root);
  });

  it("stops at a failed write and says why", async () => {
    const root = openStep([scanRow("/media/card/A001C001.MXF")]);
    program.answers.write_text_file = (a) => {
      if (String(a.path).endsWith(".fcpxml")) throw "Couldn't write Kenya_coffee_finalcut.fcpxml: the disk is full.";
      return null;
    };
    await act(async () => button(root, "Export 1 clips").click());
    await settle();
    expect(program.callsOf("write_text_file")).toHaveLength(3);
    expect(logged()).toContain("error: Couldn't write Kenya_coffee_finalcut.fcpxml: the disk is full.");
    expect(state.value.done).not.toContain(8);
    render(null, root);
  });

  it("imports a CSV log, applies it to the clips and lists the rows that matched nothing", async () => {
    const root = openStep([scanRow("/media/card/A001C001.MXF"), scanRow("/media/card/A001C002.MXF")]);
    program.answers["plugin:dialog|open"] = () => "/logs/slate.csv";
    program.answers.read_text_file = () => "\uFEFFClip,Scene,Take,Circled,Notes\r\na001c001,12,3,Y,\"Boom in, twice\"\r\nZ999,1,1,,\r\n";
    await act(async () => button(root, "Import a log…").click());
    await settle();
    expect(root.textContent).toContain("slate.csv: 2 rows, columns Clip, Scene, Take, Circled, Notes.");
    await act(async () => button(root, "Apply to the clips").click());
    expect(state.value.logValues).toEqual({ "/media/card/A001C001.MXF": { scene: "12", take: "3", circled: true, notes: "Boom in, twice" } });
    expect(logged()).toContain("warn: slate.csv: 1 clip matched, 1 rows not matched.");
    expect(root.textContent).toContain("1 rows didn't match a clip in this job.");
    expect(root.textContent).toContain("Row 2: Z999\t1\t1\t\t");
    expect(root.textContent).toContain(" · 1 clips have log details");
    await act(async () => button(root, "Export 2 clips").click());
    await settle();
    const shotLog = String(program.callsOf("write_text_file")[0]!.contents);
    expect(shotLog.split("\r\n")[1]).toContain(",4,");
    expect(shotLog.split("\r\n")[1]).toContain("Boom in, twice");
    await act(async () => button(root, "Forget imported log details").click());
    expect(state.value.logValues).toEqual({});
    render(null, root);
  });
});
