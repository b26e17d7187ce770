// A job ready for a tagging run against the fake program, for the tests of the run and of
// what a reload leaves of it.
import type { PhotoRecord } from "../../client/answers/photos";
import { appFiles } from "../../shell/settings";
import { freshJob } from "../write/fakeProgram";
import { changeKeywords, jobPath, state } from "../store";
import { GENERAL_PRESET } from "./rules";
import { keyStatus } from "./run";

/**
 * Makes `files` the job (at `path` when given, named `job` when given), each with its preview
 * made, the general prompt, Gemini on the paid tier and a key saved.
 */
export function readyToTag(files: PhotoRecord[], { path, job }: { path?: string; job?: string } = {}): PhotoRecord[] {
  freshJob(files);
  if (path !== undefined) jobPath.value = path;
  state.value = { ...state.value, ...(job !== undefined ? { job } : {}), outDir: "/job/previews" };
  changeKeywords((d) => {
    d.prompt = GENERAL_PRESET;
    for (const f of files) d.previews[f.path] = { raw: f.path, preview: `/job/previews/${f.fileName}.jpg`, method: "embedded", width: 1, height: 1 };
  });
  appFiles.keywords.value.value = { source: "gemini", min: 0.3 };
  appFiles.geminiTier.value.value = { tier: "paid", at: "" };
  keyStatus.value = { saved: true, ending: "abcd", label: null };
  return files;
}
