// @vitest-environment jsdom
// Transcripts: refused for a confidential job, asked first, one request a clip, logged with
// the minutes of sound sent, and a sound-only clip's summary becoming its caption.
import { beforeAll, describe, expect, it } from "vitest";
import { CommandFailure } from "../../client/errors";
import { appFiles } from "../../shell/settings";
import { freshJob, installFakeProgram, logged, program } from "../write/fakeProgram";
import { clipOf } from "../records";
import { clips, keywords, state } from "../store";
import type { SentLogEntry } from "./rules";
import { keyStatus } from "./run";
import { transcribeClips } from "./transcribe";

beforeAll(installFakeProgram);

const clip = (name: string, durationSec: number, audioOnly = false) =>
  clipOf({ path: `/media/card/${name}`, fileName: name, make: "", model: "", serial: "", captured: null, lat: null, lon: null, durationSec, hasAudio: true, audioOnly });

describe("transcripts", () => {
  it("refuses a confidential job, then sends each clip once after asking", async () => {
    freshJob([]);
    clips.value = [clip("I1.MP4", 3000), clip("M1.WAV", 90, true)];
    appFiles.geminiTier.value.value = { tier: "paid", at: "" };
    keyStatus.value = { saved: true, ending: "WXYZ", label: null };
    state.value = { ...state.value, confidential: true };
    expect(await transcribeClips()).toBeNull();
    expect(logged().at(-1)).toMatch(/^warn: This is a confidential job: clip sound isn't sent/);
    state.value = { ...state.value, confidential: false };
    program.answers.transcribe_clip = () => ({ transcript: "A: Hello.", summary: "A greeting." });
    expect(await transcribeClips()).toBe(2);
    expect(program.confirmed.at(-1)).toBe("Send the sound of 2 clips (about 47 minutes) to Gemini to write out what's said? Each clip is one request; only the first 45 minutes of a clip are sent.");
    expect(program.callsOf("transcribe_clip").map((a) => a.clip)).toEqual(["/media/card/I1.MP4", "/media/card/M1.WAV"]);
    expect((state.value.sentLog as unknown as SentLogEntry[]).map((e) => [e.kind, e.audioMin, e.speechSent, e.ok])).toEqual([["transcribe", 45, true, true], ["transcribe", 2, true, true]]);
    expect(keywords.value.tags["/media/card/M1.WAV"]).toMatchObject({ caption: "A greeting.", approved: false });
    expect(keywords.value.tags["/media/card/I1.MP4"]).toBeUndefined();
    expect(await transcribeClips()).toBe(0);
  });

  it("stops at a used-up free key by the failure's kind, whatever its words, and marks the key free", async () => {
    freshJob([]);
    clips.value = [clip("A1.MP4", 60), clip("A2.MP4", 60), clip("A3.MP4", 60)];
    appFiles.geminiTier.value.value = { tier: "unknown", at: "" };
    keyStatus.value = { saved: true, ending: "WXYZ", label: null };
    state.value = { ...state.value, confidential: false };
    program.calls.length = 0;
    program.answers.transcribe_clip = () => {
      throw new CommandFailure("Nothing more today.", "dailyLimitFreeTier");
    };
    expect(await transcribeClips()).toBe(0);
    expect(program.callsOf("transcribe_clip")).toHaveLength(1);
    expect(appFiles.geminiTier.value.value).toMatchObject({ tier: "free" });
  });
});
