// @vitest-environment jsdom
// The Trash dialog as the user meets it, on answers as the program gives them.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { installFakeProgram, program } from "../../job/write/fakeProgram";
import { openTrash } from "../../job/write/trash";
import { D, deferred, shootJob, U } from "../../job/write/trashFixture";
import { TrashDialog } from "./TrashDialog";

beforeAll(installFakeProgram);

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
