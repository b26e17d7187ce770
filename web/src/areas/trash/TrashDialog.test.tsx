// @vitest-environment jsdom
// The Trash dialog as the user meets it, on answers as the program gives them.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { state } from "../../job/store";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { openTrash } from "../../job/write/trash";
import { TrashDialog } from "./TrashDialog";

beforeAll(installFakeProgram);

const U = "/home/u/shoot/U1.ARW";
const UJ = "/home/u/shoot/U1.JPG";
const C = "/media/u/CARD/DCIM/100MSDCF/C1.ARW";
const D = "/home/u/shoot/D1.ARW";
const S = "/home/u/shoot/S1.ARW";
const volumes = [
  { name: "root (/)", path: "/", free: 1, volume: {}, looksLikeCard: false, system: true },
  { name: "CARD (/media/u/CARD)", path: "/media/u/CARD/", free: 1, volume: {}, looksLikeCard: true, system: false },
];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function shootJob() {
  freshJob([still(U), still(UJ), still(C), still(D), still(S)], {
    [U]: { keywords: ["reject"], caption: "" },
    [C]: { keywords: ["card"], caption: "" },
  });
  state.value = {
    ...state.value,
    folders: ["/home/u/shoot", "/media/u/CARD"],
    picks: { [U]: 0, [C]: 0, [S]: 4 },
    picksSaved: { [U]: 1 },
    excluded: [U],
    edits: { [U]: { exposure: 0.3 } },
    photoPlace: { [U]: "g1", [C]: "g1" },
    pins: [{ id: "p1", name: "Camp", lat: 1, lon: 2, paths: [U, C, S] }],
  };
  program.answers.offload_volumes = () => volumes;
}

describe("the dialog on screen", () => {
  it("moves nothing until the plan is in, and ticking the discarded frames asks again", async () => {
    shootJob();
    const plans = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    program.answers.trash_plan = () => plans[n++].promise;
    const root = document.createElement("div");
    const opened = openTrash([U], [D]);
    act(() => render(<TrashDialog />, root));
    const move = () => [...root.querySelectorAll("button")].find((b) => b.textContent === "Move to Trash")!;
    expect(move().disabled).toBe(true);
    expect(root.textContent).toContain("Counting the files…");
    await act(async () => {
      plans[0].resolve([[U, 1e6]]);
      await opened;
    });
    expect(move().disabled).toBe(false);
    const box = root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box.parentElement!.textContent).toContain("Also the 1 discarded or left-out frame");
    await act(async () => {
      box.checked = true;
      box.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(program.callsOf("trash_plan")).toHaveLength(2);
    expect(move().disabled).toBe(true);
    render(null, root);
  });
});
