// @vitest-environment jsdom
// Adding folders and taking hand-offs against a program that answers from a table.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../client/transport";
import { answerHandOff, checkInbox, chooseAndAddFolders, handOffQuestion } from "./filesActions";
import { pathAsk } from "./pathBox";
import { jobPath, state } from "./store";
import { appFiles } from "../shell/settings";
import { newJobState } from "./jobFile";

const calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, (a: Record<string, unknown>) => unknown> = {};

beforeAll(() => {
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  useTransport({
    ...base,
    invoke: async (command, args) => {
      const a = args as Record<string, unknown>;
      calls.push([command, a]);
      const f = answers[command];
      if (f) return f(a);
      if (command.startsWith("plugin:dialog|open")) throw "The browser can't show the program's file dialogs; type the full path instead.";
      if (command === "default_work_dir") return `/home/u/Pictures/Mavikord/${a.job}`;
      if (command === "scan_raws") return [];
      return null;
    },
  });
});

beforeEach(() => {
  calls.length = 0;
  answers = {};
  state.value = newJobState();
  jobPath.value = "";
  handOffQuestion.value = null;
});

/** Runs `act` and answers the path box with `paths` as soon as it asks. */
async function typing(paths: string[], act: () => Promise<void>) {
  const done = act();
  for (let i = 0; i < 50 && !pathAsk.value; i++) await new Promise((r) => setTimeout(r, 0));
  pathAsk.value!.answer(paths);
  await done;
}

describe("adding folders", () => {
  it("a single chosen folder holding a job file opens that job instead", async () => {
    const saved = newJobState();
    saved.folders = ["/media/old"];
    answers.file_exists = (a) => a.path === "/jobs/a/mavikord-job.json";
    answers.read_text_file = () => JSON.stringify({ version: 1, folders: ["/media/old"] });
    await typing(["/jobs/a"], () => chooseAndAddFolders("Files"));
    expect(state.value.folders).toEqual(["/media/old"]);
    expect(jobPath.value).toBe("/jobs/a/mavikord-job.json");
    expect(calls.some(([c]) => c === "is_camera_card")).toBe(false);
  });

  it("declining the card question adds only the folders that aren't cards", async () => {
    answers.is_camera_card = (a) => a.path !== "/copies/day1";
    answers["plugin:dialog|message"] = () => false;
    await typing(["/media/A001", "/media/B001", "/copies/day1"], () => chooseAndAddFolders("Files"));
    expect(state.value.folders).toEqual(["/copies/day1"]);
    const asked = calls.find(([c]) => c === "plugin:dialog|message")![1];
    expect(asked.message).toMatch(/^A001, B001 look like camera cards\. .* or Files\) and add the copy\.$/);
    expect([asked.title, asked.okLabel, asked.cancelLabel]).toEqual(["Camera card", "Add anyway", "Don't add"]);
  });

  it("a failing card check counts as not a card", async () => {
    answers.is_camera_card = () => {
      throw "no such folder";
    };
    await typing(["/media/x"], () => chooseAndAddFolders("Files"));
    expect(state.value.folders).toEqual(["/media/x"]);
    expect(calls.some(([c]) => c === "plugin:dialog|message")).toBe(false);
  });
});

describe("the copy tool's hand-off", () => {
  const note = (dest: string, format = "1") => `format\t${format}\ndestination\t${dest}\npreset\tDaily\n`;

  it("removes notes it can't take without a question, then asks about the first good one", async () => {
    state.value = { ...newJobState(), folders: ["/job/cards"] };
    answers.offload_inbox_list = () => [
      { name: "1", text: note("/mnt/a", "2") },
      { name: "2", text: note("/job/cards/A001") },
      { name: "3", text: note("/mnt/ssd/B002") },
      { name: "4", text: note("/mnt/ssd/C003") },
    ];
    await checkInbox();
    expect(calls.filter(([c]) => c === "offload_inbox_done").map(([, a]) => a.name)).toEqual(["1", "2"]);
    expect(handOffQuestion.value?.text).toBe("OffShoot finished copying B002 (Daily). Add it to cards?");
    answers.offload_inbox_list = () => [{ name: "4", text: note("/mnt/ssd/C003") }];
    await answerHandOff(true);
    expect(state.value.folders).toEqual(["/job/cards", "/mnt/ssd/B002"]);
    expect(calls.filter(([c]) => c === "offload_inbox_done").map(([, a]) => a.name)).toEqual(["1", "2", "3"]);
    expect(handOffQuestion.value?.text).toMatch(/^OffShoot finished copying C003/);
  });

  it("adds without asking when that is ticked", async () => {
    state.value = { ...newJobState(), folders: ["/job/cards"] };
    appFiles.offshoot.value.value = { autoAdd: true };
    answers.offload_inbox_list = () => [{ name: "1", text: note("/mnt/ssd/B002") }];
    await checkInbox();
    expect(handOffQuestion.value).toBeNull();
    expect(state.value.folders).toEqual(["/job/cards", "/mnt/ssd/B002"]);
    appFiles.offshoot.value.value = null;
  });

  it("a failing inbox ends the check quietly", async () => {
    state.value = { ...newJobState(), folders: ["/job/cards"] };
    answers.offload_inbox_list = () => {
      throw "Command offload_inbox_list not found";
    };
    await expect(checkInbox()).resolves.toBeUndefined();
    expect(handOffQuestion.value).toBeNull();
  });
});
