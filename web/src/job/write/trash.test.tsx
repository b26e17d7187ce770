// @vitest-environment jsdom
// The Trash flow on answers as the program gives them: plans that arrive late, the card
// warning, and what the job forgets and gets back for files that moved (and keeps for those that didn't).
import { beforeAll, describe, expect, it } from "vitest";
import type { Trashed } from "../../client/answers/metadata";
import { clipOf } from "../records";
import { clips, keywords, state } from "../store";
import { installFakeProgram, logged, program } from "./fakeProgram";
import { C, D, deferred, S, shootJob, U, UJ, volumes } from "./trashFixture";
import {
  moveToTrash, openTrash, openTrashFromPicks, pickedForTrash, placesText, putBack, setWithDiscarded, trashAsk, trashBanner, trashDialog,
} from "./trash";

beforeAll(installFakeProgram);

const UB = "/home/u/shoot/U1.ARW_original";

describe("the Trash dialog", () => {
  it("ignores a plan that arrives after the set changed", async () => {
    shootJob();
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    program.answers.trash_plan = () => answers[n++].promise;
    const opened = openTrash([U], [D]);
    await Promise.resolve();
    const ticked = setWithDiscarded(true);
    expect(trashDialog(trashAsk.value!, "Trash", "this computer").body).toBe("1 frame has no stars and isn't discarded. Counting the files…");
    answers[1].resolve([[U, 2e6], [UJ, 1e6], [D, 2e6]]);
    await ticked;
    answers[0].resolve([[U, 2e6]]);
    await opened;
    expect(program.callsOf("trash_plan").map((a) => a.paths)).toEqual([[U, UJ], [U, D, UJ]]);
    const d = trashDialog(trashAsk.value!, "Trash", "this computer");
    expect(d.title).toBe("Move 2 frames to the Trash?");
    expect(d.body).toBe("1 frame has no stars and isn't discarded. With 1 more file (backups, sidecars and JPEG twins), that's 3 files, 5.0 MB, on this computer.");
    expect(d.card).toBeNull();
    expect(d.canMove).toBe(true);
  });

  it("warns of card files and names each volume by its label", async () => {
    shootJob();
    program.answers.trash_plan = () => [[U, 1.5e9], [C, 2e8]];
    await openTrash([U, C], []);
    const d = trashDialog(trashAsk.value!, "Trash", "this computer");
    expect(d.body).toBe("2 frames have no stars and aren't discarded. With nothing else, that's 2 files, 1.7 GB, on this computer, CARD.");
    expect(d.card).toBe(
      "Some of these are on a camera card. Cards, USB sticks and network drives have no Trash, so Mavikord leaves those files where they are. Offload first.",
    );
    expect(d.always).toMatch(/^They go to the Trash, not deleted: Put back in Mavikord undoes it/);
  });

  it.each([
    [[["/x/a", 16_000]], "that's 1 file, 16.0 KB, on"], [[["/x/a", 0]], "that's 1 file, 0 bytes, on"],
    [[["/x/a", 999_999_999]], "that's 1 file, 1000 MB, on"], [[["/x/a", 1e9], ["/x/b", 2.5e8]], "that's 2 files, 1.3 GB, on"],
  ] as const)("sizes the plan as the rest of the page does %#", async (rows, text) => {
    shootJob();
    program.answers.trash_plan = () => rows;
    await openTrash([U], []);
    expect(trashDialog(trashAsk.value!, "Trash", "this computer").body).toContain(text);
  });

  it("places: the longest mount point wins, nothing known reads this computer", () => {
    const nested = [...volumes, { name: "Inner (/media/u/CARD/inner)", path: "/media/u/CARD/inner/", free: 1, volume: {}, looksLikeCard: false, system: false }];
    expect(placesText(["/media/u/CARD/inner/a", "/media/u/CARD/b", "/home/x"], nested as never, "this computer")).toBe("Inner, CARD, this computer");
    expect(placesText(["/media/x/a"], [], "this computer")).toBe("this computer");
  });
});

describe("moving and putting back", () => {
  const row = (path: string, ok: boolean, error = ""): Trashed => ({ path, ok, to: ok ? `/home/u/.local/share/Trash/files/${path.split("/").pop()}` : "", error });

  it("moved files leave the job and come back with all they had; files that stayed keep theirs", async () => {
    shootJob();
    program.answers.trash_plan = () => [[U, 1], [UJ, 1], [UB, 1], [C, 1]];
    await openTrash([U, C], []);
    program.answers.trash_files = () => [row(U, true), row(UJ, true), row(UB, true), row(C, false, "Not on a drive with a Trash")];
    expect(await moveToTrash("Trash")).toBe(true);
    expect(program.callsOf("trash_files")).toEqual([{ paths: [U, UJ, UB, C] }]);
    expect(logged()).toContain("warn: Moved 1 frame (3 files with backups and sidecars) to the Trash. 1 couldn't be moved and is still in place: Not on a drive with a Trash");
    const s = state.value;
    expect([s.picks[U], s.picksSaved[U], s.edits[U], s.photoPlace[U], keywords.value.tags[U]]).toEqual([undefined, undefined, undefined, undefined, undefined]);
    expect(s.excluded).toEqual([]);
    expect(s.pins[0].paths).toEqual([C, S]);
    expect([s.picks[C], s.photoPlace[C], (keywords.value.tags[C] as { keywords: string[] }).keywords]).toEqual([0, "g1", ["card"]]);
    expect(trashAsk.value).toBeNull();
    expect(trashBanner.value!.rows.map((r) => r.path)).toEqual([U, UJ, UB]);

    program.answers.untrash_files = () => [row(U, true), row(UJ, true), row(UB, false, "Device or resource busy")];
    await putBack("Trash");
    expect(program.callsOf("untrash_files")[0].items).toEqual([row(U, true), row(UJ, true), row(UB, true)]);
    expect(logged()).toContain("warn: Put 2 files back from the Trash. 1 couldn't be: Device or resource busy");
    const b = state.value;
    expect([b.picks[U], b.picksSaved[U], b.edits[U], b.photoPlace[U], b.excluded]).toEqual([0, 1, { exposure: 0.3 }, "g1", [U]]);
    expect(b.pins[0].paths).toEqual([C, S, U]);
    expect(keywords.value.tags[U]).toEqual({ keywords: ["reject"], caption: "" });
    expect(trashBanner.value!.rows.map((r) => r.path)).toEqual([UB]);

    program.answers.untrash_files = () => [row(UB, true)];
    await putBack("Trash");
    expect(trashBanner.value).toBeNull();
  });

  it("a move that fails as a whole moves nothing and forgets nothing", async () => {
    shootJob();
    trashBanner.value = null;
    program.answers.trash_plan = () => [[U, 1]];
    await openTrash([U], []);
    program.answers.trash_files = () => {
      throw "The Trash can't be reached (os error 5)";
    };
    expect(await moveToTrash("Trash")).toBe(false);
    expect(logged()).toContain("error: Nothing was moved to the Trash: The Trash can't be reached (os error 5)");
    expect(state.value.picks[U]).toBe(0);
    expect(trashBanner.value).toBeNull();
  });
});

describe("what picking hands to the Trash", () => {
  it("the job's stills without stars, the discarded ones apart, twins with their raws, never a clip or a starred frame", async () => {
    shootJob();
    clips.value = [clipOf({ path: "/home/u/shoot/V1.MOV", fileName: "V1.MOV", make: "", model: "", serial: "", captured: null, lat: null, lon: null })];
    // U is discarded (left out); C has stars 0; D has none; S has 4; UJ is U's JPEG twin.
    expect(pickedForTrash()).toEqual({ unstarred: [D, C], discarded: [U] });
    program.answers.trash_plan = (a) => (a.paths as string[]).map((p) => [p, 1e6]);
    await openTrashFromPicks();
    expect(program.callsOf("trash_plan")).toEqual([{ paths: [D, C] }]);
    await setWithDiscarded(true);
    expect(program.callsOf("trash_plan")[1]).toEqual({ paths: [D, C, U, UJ] });
  });

  it("reads the stars where they live: in the picks only, on the record only, on a failed record", () => {
    shootJob();
    // D starred after tagging (record only), C's pick of 0 overridden by its failed record's 2 stars, S's
    // record says 0 though its pick said 4: the record wins.
    keywords.value = {
      ...keywords.value,
      tags: {
        ...keywords.value.tags,
        [D]: { keywords: ["d"], caption: "", approved: false, written: false, rating: 3 },
        [C]: { keywords: [], caption: "", approved: false, written: false, rating: 2, error: "Gemini timed out" },
        [S]: { keywords: ["s"], caption: "", approved: false, written: false, rating: 0 },
      },
    };
    expect(pickedForTrash()).toEqual({ unstarred: [S], discarded: [U] });
  });
});
