import { describe, expect, it } from "vitest";
import { emptyJob, type JobSummary } from "../shell/jobState";
import { wordsFor } from "../client/platform";
import { CATALOGUE, featureShown, keepStep, stepFrom, stepName, viewOf, visibleSteps } from "../shell/features";
import { AREAS } from "./registry";
import { filterEntries, paletteEntries } from "../shell/palette";
import { defaultPrefs, type Prefs, type TipsState } from "../shell/settings";
import { markShown, mayShow, pickTip } from "../shell/tips";

const feature = (key: string) => CATALOGUE.find((f) => f.key === key)!;
const jobWith = (j: Partial<JobSummary>): JobSummary => ({ ...emptyJob(), folders: ["/a"], ...j });
const prefsWith = (p: Partial<Prefs>): Prefs => ({ ...defaultPrefs(), ...p });

describe("what a job shows", () => {
  it("with essentials shows only the essential features, plus those in use", () => {
    const v = viewOf(jobWith({ stills: 3, inUse: ["shapes"] }), prefsWith({ start: "essentials" }));
    const shown = CATALOGUE.filter((f) => f.id !== "core" && featureShown(f, v)).map((f) => f.key);
    expect(shown.sort()).toEqual(["pick", "protect", "shapes"]);
  });

  it("a video-only job without keywords keeps step 6 for speech and calls Deliver 'Deliver video'", () => {
    const look = { media: "video" as const, parts: { location: true, credits: true, keywords: false }, features: {} };
    const v = viewOf(jobWith({ look, clips: 2 }), defaultPrefs());
    expect(visibleSteps(v)).toEqual([0, 1, 2, 3, 4, 6, 8]);
    const off = viewOf(jobWith({ look: { ...look, features: { transcribe: false, people: false } } }), defaultPrefs());
    expect(visibleSteps(off)).toEqual([0, 1, 2, 3, 4, 8]);
    expect(stepName(8, v.shows)).toBe("Deliver video");
  });

  it.each([
    ["auto", 0, 0, "Deliver stills"],
    ["auto", 1, 2, "Deliver stills & video"],
    ["auto", 0, 2, "Deliver video"],
    ["both", 0, 0, "Deliver stills & video"],
  ] as const)("media %s with %i stills and %i clips: %s", (media, stills, clips, name) => {
    const v = viewOf(jobWith({ stills, clips }), prefsWith({ media }));
    expect(stepName(8, v.shows)).toBe(name);
  });

  it("moves on from a hidden step and goes to steps by number", () => {
    const look = { media: "both" as const, parts: { location: false, credits: true, keywords: true }, features: {} };
    const visible = visibleSteps(viewOf(jobWith({ look }), defaultPrefs()));
    expect(keepStep(2, visible)).toBe(4);
    expect(stepFrom(1, visible)).toBe(4);
    expect(stepFrom(9, visible)).toBeNull();
  });
});

describe("command palette", () => {
  const entries = (job: JobSummary) => {
    const view = viewOf(job, defaultPrefs());
    return paletteEntries({ job, view, visible: visibleSteps(view), tipsOn: true, somethingReady: false,
      words: wordsFor("linux") }, AREAS);
  };

  it("finds Sensitive locations through its words and nothing for nonsense", () => {
    const list = entries(jobWith({ stills: 1 }));
    expect(filterEntries(list, "gps hide").map((e) => e.title)).toEqual(["Sensitive locations"]);
    expect(filterEntries(list, "qwertyzzz")).toEqual([]);
    expect(filterEntries(list, "  ")).toHaveLength(list.length);
  });

  it("keeps its order, words shortcuts for this platform and dims steps without folders", () => {
    const list = entries(emptyJob());
    expect(list[0]).toMatchObject({ title: "Start", keys: "Ctrl+0" });
    expect(list.find((e) => e.title === "1. Files & track")?.disabled).toBe(false);
    expect(list.find((e) => e.title === "2. Camera clocks")?.disabled).toBe(true);
    expect(list.some((e) => e.title === "Every file")).toBe(false);
    expect(list.find((e) => e.title === "New window")?.keys).toBe("Ctrl+Shift+N");
    const withFolders = entries(jobWith({}));
    expect(withFolders[0].title).toBe("Job overview");
    expect(withFolders.find((e) => e.title === "People shown")?.hint).toMatch(/this computer .* · Step 7 · Keywords & captions$/);
  });
});

describe("tips", () => {
  const day1 = new Date(Date.UTC(2026, 0, 1, 23));
  const day2 = new Date(Date.UTC(2026, 0, 2, 1));
  it("shows at most three new tips a UTC day; a shown tip keeps showing", () => {
    let s: TipsState = { on: true, done: [], shown: {}, day: "", count: 0 };
    for (const id of ["a", "b", "c"]) s = markShown(s, id, day1);
    expect(s.count).toBe(3);
    expect(mayShow(s, "desk.offload", day1)).toBe(false);
    expect(mayShow(s, "desk.offload", day2)).toBe(true);
    const s2 = markShown({ on: true, done: [], shown: {}, day: "", count: 0 }, "desk.phone", day1);
    expect(mayShow({ ...s2, count: 3 }, "desk.phone", day1)).toBe(true);
    expect(pickTip(s2, [["desk.offload", false], ["desk.phone", true]], day1)).toBe("desk.phone");
    expect(pickTip({ ...s2, done: ["desk.phone"] }, [["desk.phone", true]], day1)).toBeNull();
  });
});

it("catalogue keeps its 18 rows", () => expect(CATALOGUE).toHaveLength(18));
it.each([["pick", "stills"], ["transcribe", "video"]])("%s is %s only", (k, m) => expect(feature(k).media).toBe(m));
