// The program as the writing tests see it: every command answered from a table the test fills
// in, every call recorded, and the page's questions answered by the test.
import { detachedTransport, useTransport } from "../../client/transport";
import { activityLog } from "../../shell/activity";
import { busyTask } from "../../shell/activity";
import { newJobState } from "../jobFile";
import { emptyKeywords } from "../folders";
import type { PhotoRecord } from "../../client/answers/photos";
import { clips, keywords, loading, photos, state } from "../store";
import { failureLists } from "./failures";
import { pageQuestion } from "./question";

export type Answer = (args: Record<string, unknown>) => unknown;

export const program = {
  calls: [] as [string, Record<string, unknown>][],
  answers: {} as Record<string, Answer>,
  /** What the native question box answers ("OK" is true). */
  confirm: true,
  confirmed: [] as string[],
  /** The button the page's own questions get; what they asked is kept in `asked`. */
  button: null as string | null,
  asked: [] as { title: string; lines: string[]; buttons: string[] }[],
  callsOf(name: string) {
    return this.calls.filter(([c]) => c === name).map(([, a]) => a);
  },
};

export function installFakeProgram(): void {
  pageQuestion.subscribe((q) => {
    if (!q) return;
    program.asked.push({ title: q.title, lines: q.lines, buttons: q.buttons });
    const button = program.button;
    queueMicrotask(() => q.answer(button));
  });
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  useTransport({
    ...base,
    invoke: async (command, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      program.calls.push([command, a]);
      if (command === "plugin:dialog|message") {
        program.confirmed.push(String(a.message));
        return program.confirm;
      }
      const f = program.answers[command];
      if (f) return f(a);
      if (command === "scan_raws") return photos.value;
      if (command === "scan_videos") return [];
      if (command === "still_pairs") return [];
      if (command === "read_offload_records") return [];
      return null;
    },
  });
}

export function freshJob(stills: PhotoRecord[], tags: Record<string, unknown> = {}): void {
  program.calls.length = 0;
  program.answers = {};
  program.confirm = true;
  program.confirmed.length = 0;
  program.button = null;
  program.asked.length = 0;
  activityLog.value = [];
  failureLists.value = {};
  busyTask.value = null;
  pageQuestion.value = null;
  loading.value = false;
  const s = newJobState();
  s.folders = ["/media/card"];
  state.value = s;
  photos.value = stills;
  clips.value = [];
  keywords.value = { ...emptyKeywords(), tags };
}

export const still = (path: string, over: Partial<PhotoRecord> = {}): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Sony", model: "A1", serial: "7", captured: "2026:10:02 09:14:00",
  tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false, ...over,
});

export const logged = () => activityLog.value.map((e) => `${e.tone}: ${e.text}`);
