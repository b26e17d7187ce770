// @vitest-environment jsdom
// The fast track on a fake program: each note says what its action did (a blocked tier check is
// a note of its own, not "Gemini asked about…"), "Stop after this file" ends the run after the
// running stage, and the tasks inside don't chime on their own.
import { beforeAll, describe, expect, it } from "vitest";
import { appFiles } from "../../shell/settings";
import { busyTask } from "../../shell/activity";
import { readingFiles } from "../../shell/jobState";
import { holdChime } from "../chime";
import { changeKeywords, keywords, state } from "../store";
import { GENERAL_PRESET, TIER_TEXTS } from "../tagging/rules";
import { keyStatus } from "../tagging/run";
import { freshJob, installFakeProgram, logged, program, still } from "../write/fakeProgram";
import { defaultChoices } from "./plan";
import { fastChoices, fastRun, startFastTrack, stopFastTrack } from "./run";

beforeAll(installFakeProgram);

function job(confidential: boolean) {
  const files = Array.from({ length: 6 }, (_, i) => still(`/media/card/P${i}.JPG`));
  freshJob(files);
  state.value = { ...state.value, confidential, writePlaces: true };
  changeKeywords((d) => {
    d.prompt = GENERAL_PRESET;
    for (const f of files) d.previews[f.path] = { raw: f.path, preview: `/p/${f.fileName}.jpg`, method: "embedded", width: 1, height: 1 };
  });
  appFiles.keywords.value.value = { source: "gemini", min: 0.3 };
  appFiles.geminiTier.value.value = { tier: "unknown", at: "" };
  keyStatus.value = { saved: true, ending: "abcd", label: null };
  fastChoices.value = { ...defaultChoices(), instructions: false };
}

const finished = () => logged().find((l) => l.includes("Fast track finished")) ?? "";

describe("the fast track", () => {
  it("doesn't start while the job's files are still being read: it would run over none and say it finished", async () => {
    job(true);
    readingFiles.value = true;
    try {
      expect(await startFastTrack()).toBe(false);
      expect(finished()).toBe("");
    } finally {
      readingFiles.value = false;
    }
    expect(await startFastTrack()).toBe(true);
  });

  it("runs the stages in order and says what each did, a blocked tier check included", async () => {
    job(true);
    expect(await startFastTrack()).toBe(true);
    expect(logged()[0]).toBe("info: Fast track started: make previews, save positions, look up place names, save credits and places, ai keywords and captions.");
    expect(finished()).toBe(
      "info: Fast track finished. Previews skipped: the job has no previews folder. No positions to save (no track or pins cover the stills, or they already have GPS). " +
        "No files with a position, so no place names. No credits or places to save. " +
        `AI keywords not asked for: ${TIER_TEXTS.confidential}`,
    );
    expect(program.callsOf("tag_image")).toHaveLength(0);
    expect(fastRun.value).toBeNull();
  });

  it("Stop after this file ends the run after the keywords stage; the tagging task doesn't chime by itself", async () => {
    job(false);
    appFiles.geminiTier.value.value = { tier: "paid", at: "" };
    fastChoices.value = { ...defaultChoices(), instructions: false, approve: true, savekw: true };
    let held = false;
    program.answers.tag_image = async () => {
      held ||= holdChime.value;
      if (program.callsOf("tag_image").length === 2) stopFastTrack();
      await new Promise((r) => setTimeout(r, 1));
      return { keywords: ["heron"], caption: "" };
    };
    await startFastTrack();
    const tagged = Object.keys(keywords.value.tags).length;
    expect(tagged).toBeGreaterThan(0);
    expect(tagged).toBeLessThan(6);
    expect(logged()).toContain('warn: Fast track stopped during "AI keywords and captions".');
    expect(finished()).toBe("");
    // approve never ran
    expect(Object.values(keywords.value.tags).some((t) => (t as { approved: boolean }).approved)).toBe(false);
    expect(held).toBe(true);
    expect(holdChime.value).toBe(false);
    expect(busyTask.value).toBeNull();
  });

  it("a still its new keywords make sensitive has its exact position protected in the file after the keywords stage", async () => {
    const files = [still("/media/card/N1.JPG", { lat: -1.28641, lon: 36.81723 }), still("/media/card/N2.JPG", { lat: -1.2, lon: 36.8 })];
    freshJob(files);
    state.value = { ...state.value, gpsSaved: ["/media/card/N1.JPG"], protection: { on: true, words: ["nest"], mode: "round", inFiles: true } };
    changeKeywords((d) => {
      d.prompt = GENERAL_PRESET;
      for (const f of files) d.previews[f.path] = { raw: f.path, preview: `/p/${f.fileName}.jpg`, method: "embedded", width: 1, height: 1 };
    });
    appFiles.keywords.value.value = { source: "gemini", min: 0.3 };
    appFiles.geminiTier.value.value = { tier: "paid", at: "" };
    keyStatus.value = { saved: true, ending: "abcd", label: null };
    fastChoices.value = { ...defaultChoices(), previews: false, positions: false, places: false, credits: false, instructions: false };
    program.answers.tag_image = (a) => ({ keywords: String(JSON.stringify(a)).includes("N1") ? ["weaver", "nest"] : ["road"], caption: "" });
    program.answers.write_tags = (a) => ({ ok: true, updated: (a.items as unknown[]).length, stdout: "", stderr: "", failed: [] });
    await startFastTrack();
    const writes = program.callsOf("write_tags").flatMap((c) => c.items as { path: string; tags: [string, string | null][] }[]);
    expect(writes).toEqual([{ path: "/media/card/N1.JPG", tags: [["GPSLatitude*", "-1.3"], ["GPSLongitude*", "36.8"]] }]);
    expect(finished()).toContain("Gemini asked about 2 previews. Exact positions protected in 1 still that became sensitive through their new keywords.");
  });
});
