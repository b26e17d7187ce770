// @vitest-environment jsdom
// Step 4's failure list as the user meets it: the diagnosis in the writing steps' words, a
// retry that writes only the failed stills, and the list to copy.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { creditFailures, loadPlacesFiles, setCredit } from "../../job/places/step";
import { CreditsFailureList } from "./CreditsFailureList";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";

beforeAll(installFakeProgram);

describe("step 4's failure list", () => {
  it("groups the credits' failures by cause with what to do, retries only them and copies them", async () => {
    freshJob([still("/s/A.JPG"), still("/s/B.JPG"), still("/s/C.JPG"), still("/s/D.JPG")]);
    await loadPlacesFiles();
    setCredit("creator", "Ana");
    const items = [
      { path: "/s/A.JPG", message: "Os error 13" },
      { path: "/s/B.JPG", message: "Access denied" },
      { path: "/s/C.JPG", message: "    0 image files updated" },
    ];
    creditFailures.value = items;
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
    const root = document.createElement("div");
    act(() => render(<CreditsFailureList />, root));
    const paragraphs = [...root.querySelectorAll("p")].map((p) => p.textContent);
    expect(paragraphs).toEqual([
      "3 files",
      "2 files: This computer isn't letting Mavikord change files in this folder. What to do: Check the folder isn't read-only or owned by another account (Files › Properties › Permissions) and that no backup or antivirus tool has it locked, then retry. If the files came from someone else, check you have write access.",
      expect.stringMatching(/^1 file: ExifTool ran but didn't change the file, without saying why\. What to do: Retry once\. If it fails again, use Copy the list and send it to \S+ with the job's diagnostics \(Help menu\)\.$/),
    ]);
    expect(root.querySelector("h3")?.textContent).toBe("Files the credits and places couldn't be written to");
    const button = (name: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === name)!;
    await act(async () => button("Copy the list").click());
    expect(copied).toEqual(["/s/A.JPG\tOs error 13\n/s/B.JPG\tAccess denied\n/s/C.JPG\t    0 image files updated"]);
    program.answers.write_tags = () => ({ ok: true, updated: 1, stdout: "", stderr: "", failed: [] });
    await act(async () => button("Retry these 3 files").click());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(program.callsOf("write_tags").flatMap((a) => (a.items as { path: string }[]).map((i) => i.path))).toEqual(["/s/A.JPG", "/s/B.JPG", "/s/C.JPG"]);
    expect(creditFailures.value).toEqual([]);
    expect(root.textContent).toBe("");
    render(null, root);
  });
});
