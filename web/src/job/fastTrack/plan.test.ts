import { describe, expect, it } from "vitest";
import {
  choicesForParts, defaultChoices, FAST_TEXTS, NOTES, readyParts, runStages, SAVE_ALL_TEXTS, stagesTaken, type Stage, type TakeFacts,
} from "./plan";

const facts = (f: Partial<TakeFacts> = {}): TakeFacts => ({
  keySaved: true, gemini: true, engineUsed: false, enginePresent: false, brief: "Coffee estates", promptFrom: "general", ...f,
});

describe("the fast track's stages", () => {
  it("takes instructions only with keywords, a key, a description and preset instructions; savekw only with approve", () => {
    const c = defaultChoices();
    expect(stagesTaken(c, facts())).toEqual(["previews", "positions", "places", "credits", "instructions", "keywords"]);
    // instructions edited by hand, or written before from the description, are never rewritten
    expect(stagesTaken(c, facts({ promptFrom: "edited" }))).not.toContain("instructions");
    expect(stagesTaken(c, facts({ promptFrom: "brief" }))).not.toContain("instructions");
    expect(stagesTaken(c, facts({ brief: "  " }))).not.toContain("instructions");
    expect(stagesTaken({ ...c, keywords: false }, facts())).not.toContain("instructions");
    expect(stagesTaken({ ...c, savekw: true }, facts())).not.toContain("savekw");
    expect(stagesTaken({ ...c, approve: true, savekw: true }, facts()).slice(-3)).toEqual(["keywords", "approve", "savekw"]);
  });

  it("without a way to tag, neither keywords, approve nor save keywords run", () => {
    const c = { ...defaultChoices(), approve: true, savekw: true };
    expect(stagesTaken(c, facts({ keySaved: false }))).toEqual(["previews", "positions", "places", "credits"]);
    expect(stagesTaken(c, facts({ gemini: false, engineUsed: true, enginePresent: false }))).toEqual(["previews", "positions", "places", "credits"]);
    expect(stagesTaken(c, facts({ gemini: false, engineUsed: true, enginePresent: true, keySaved: false })))
      .toEqual(["previews", "positions", "places", "credits", "keywords", "approve", "savekw"]);
  });

  it("a part switched off unticks its stages and they stay off when it comes back", () => {
    const off = choicesForParts(defaultChoices(), { location: false, credits: true, keywords: false });
    expect(off).toMatchObject({ previews: true, positions: false, places: true, credits: true, instructions: false, keywords: false });
    const back = choicesForParts(off, { location: true, credits: true, keywords: true });
    expect(back.positions).toBe(false);
    expect(choicesForParts(defaultChoices(), { location: true, credits: false, keywords: true })).toMatchObject({ places: false, credits: false });
  });
});

describe("running the stages", () => {
  const deps = (work: (s: Stage) => Promise<string>, stopAfter?: Stage) => {
    const logs: [string, string | undefined][] = [];
    let t = 0;
    let ran: Stage | null = null;
    return {
      logs,
      d: {
        stage: async (s: Stage) => {
          ran = s;
          return work(s);
        },
        idle: async () => {},
        stopped: () => ran === stopAfter,
        log: (text: string, tone?: string) => void logs.push([text, tone]),
        now: () => (t += 90_000),
      },
    };
  };

  it("an exception is the stage's note and the run goes on; the end names the minutes and every note", async () => {
    const { logs, d } = deps(async (s) => {
      if (s === "places") throw new Error("Nominatim is down.");
      return `${s} ok.`;
    });
    const end = await runStages(["previews", "places", "credits"], d);
    expect(end).toEqual({ notes: ["previews ok.", "Look up place names failed: Nominatim is down.", "credits ok."], stoppedAt: null });
    expect(logs[0]).toEqual(["Look up place names failed: Nominatim is down.", "error"]);
    expect(logs[1][0]).toBe("Fast track finished in 2 min. previews ok. Look up place names failed: Nominatim is down. credits ok.");
  });

  it("the stop flag ends the run after the running stage", async () => {
    const { logs, d } = deps(async (s) => `${s} ok.`, "keywords");
    const end = await runStages(["previews", "keywords", "approve", "savekw"], d);
    expect(end.stoppedAt).toBe("keywords");
    expect(end.notes).toEqual(["previews ok.", "keywords ok."]);
    expect(logs).toEqual([['Fast track stopped during "AI keywords and captions".', "warn"]]);
  });

  it("notes say what happened, not what was planned", () => {
    expect(NOTES.keywords({ done: 0, failed: 0, notStarted: "Confidential jobs need the paid tier." }, true))
      .toBe("AI keywords not asked for: Confidential jobs need the paid tier.");
    expect(NOTES.keywords({ done: 3, failed: 2, stoppedBy: "Gemini's daily limit for this key is used up." }, true))
      .toBe("Gemini asked about 3 previews. 2 files failed (see the step's list). Stopped: Gemini's daily limit for this key is used up.");
    expect(NOTES.positions({ done: 0, failed: 0, notStarted: NOTES.declined })).toBe("Positions not saved: the write wasn't confirmed.");
    expect(NOTES.credits({ done: 1, failed: 0 })).toBe("Credits and places saved into 1 still.");
    expect(FAST_TEXTS.finished(0, ["a."])).toBe("Fast track finished. a.");
  });
});

describe("save everything that's ready", () => {
  it("offers the ready parts in order and asks about each", () => {
    expect(readyParts({ positions: 0, credits: 2, keywords: 0 })).toEqual(["credits"]);
    expect(readyParts({ positions: 0, credits: 0, keywords: 0 })).toEqual([]);
    expect(SAVE_ALL_TEXTS.question({ positions: 3, credits: 1, keywords: 5 })).toBe(
      "Save positions for 3 files, credits and places for 1 file, keywords and captions for 5 files into the files now? An untouched copy of each file is kept the first time it's changed.",
    );
  });
});
