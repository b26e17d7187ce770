import { describe, expect, it } from "vitest";
import { DEFAULT_PROTECTION_WORDS, type Protection } from "../jobFile";
import type { NamedPlace, PlaceFile } from "./named";
import { placeLabel, protectedPosition, sensitivityOf, type PlaceWorld, type TagLike } from "./sensitive";

const protection = (o: Partial<Protection> = {}): Protection =>
  ({ on: true, words: [...DEFAULT_PROTECTION_WORDS], mode: "round", inFiles: true, ...o });

function world(o: Partial<PlaceWorld> & { tags?: Record<string, TagLike> } = {}): PlaceWorld {
  const tags = o.tags ?? {};
  return {
    places: [], protection: protection(), pinOf: () => undefined, trackMatchOf: () => null,
    tagOf: (p) => tags[p], groupOf: () => undefined, ...o,
  };
}
const still = (o: Partial<PlaceFile> = {}): PlaceFile => ({ path: "a.jpg", lat: -1.2864, lon: 36.8172, keywords: [], caption: null, ...o });

describe("sensitivityOf", () => {
  it.each([
    ["\"Dens\" in a caption matches den", { caption: "Dens by the river" }, 'mentions "den"'],
    ["\"garden\" does not", { caption: "In the garden" }, null],
    ["\"nests.\" matches nest", { caption: "Weaver nests." }, 'mentions "nest"'],
    ["\"rhinoceroses\" matches the longer word it spells", { keywords: ["Rhinoceroses"] }, 'mentions "rhinoceros"'],
    ["a keyword on its own", { keywords: ["Pangolin"] }, 'mentions "pangolin"'],
    ["letters of another script count as letters", { caption: "éden" }, null],
    ["the first word of the list wins", { caption: "nest near the rhino" }, 'mentions "rhino"'],
  ])("tag record: %s", (_, tag, want) => {
    const w = world({ tags: { "a.jpg": { keywords: [], caption: "", ...tag } } });
    expect(sensitivityOf(still(), w)).toBe(want);
  });

  it.each([
    ["its own keywords", { keywords: ["Hornbill", "Nest"] }, 'mentions "nest"'],
    ["its own caption", { caption: "Aardvark burrow at dusk" }, 'mentions "burrow"'],
    ["nothing to say", { keywords: ["Lion"], caption: "Lion at rest" }, null],
  ])("the file's own words count before any tagging: %s", (_, own, want) => {
    expect(sensitivityOf(still(own), world())).toBe(want);
  });

  it("reads no words from a record that failed, but still reads the file's own", () => {
    const w = world({ tags: { "a.jpg": { keywords: [], caption: "", error: "den" } } });
    expect(sensitivityOf(still(), w)).toBeNull();
    expect(sensitivityOf(still({ caption: "den" }), w)).toBe('mentions "den"');
  });

  it("names a sensitive place first, and says nothing with protection off", () => {
    const ranch: NamedPlace = { id: "r", name: "Ranch", lat: -1.2864, lon: 36.8172, radiusM: 100, sensitive: true };
    const caption = { caption: "den" };
    expect(sensitivityOf(still(caption), world({ places: [ranch] }))).toBe("in Ranch");
    expect(sensitivityOf(still(), world({ places: [{ ...ranch, name: " " }] }))).toBe("in a sensitive place");
    expect(sensitivityOf(still(caption), world({ places: [ranch], protection: protection({ on: false }) }))).toBeNull();
  });

  it("skips blank words and trims the list's words", () => {
    const w = world({ protection: protection({ words: ["  ", " Camp "] }) });
    expect(sensitivityOf(still({ caption: "camps" }), w)).toBe('mentions "camp"');
    expect(sensitivityOf(still({ caption: "a  b" }), w)).toBeNull();
  });
});

describe("protectedPosition", () => {
  const den = still({ caption: "den" });
  it.each([
    ["not sensitive: exact", still(), "round", { lat: -1.2864, lon: 36.8172 }],
    ["sensitive in round mode: to 0.1 degree", den, "round", { lat: -1.3, lon: 36.8 }],
    ["sensitive in remove mode: none", den, "remove", null],
    ["no position: none", still({ lat: null, lon: null }), "round", null],
  ])("%s", (_, file, mode, want) => {
    const w = world({ protection: protection({ mode: mode as Protection["mode"] }) });
    expect(protectedPosition(file, w)).toEqual(want);
  });

  it("rounds a pinned file's position and never a clip-only track match of a still", () => {
    const w = world({ pinOf: () => ({ name: "Den site", lat: 0.06, lon: -0.04 }), trackMatchOf: () => ({ lat: 9, lon: 9 }) });
    expect(protectedPosition(still({ lat: null, lon: null, caption: "den" }), w)).toEqual({ lat: 0.1, lon: 0 });
    const free = world({ trackMatchOf: () => ({ lat: 9.04, lon: 9 }) });
    expect(protectedPosition(still({ lat: null, lon: null }), free)).toBeNull();
    expect(protectedPosition(still({ lat: null, lon: null, kind: "video", caption: "den" }), free)).toEqual({ lat: 9, lon: 9 });
  });
});

describe("placeLabel", () => {
  const camp: NamedPlace = { id: "c", name: "Camp", lat: 1, lon: 1, radiusM: 500 };
  const group = { country: "Kenya", countryCode: "KE", state: "", city: "Nanyuki", location: "" };
  it.each([
    ["the pin's name first", { pinOf: () => ({ name: "Hide", lat: 1, lon: 1 }), places: [camp] }, "Hide"],
    ["then the named place", { places: [camp] }, "Camp"],
    ["then the group's location", { groupOf: () => ({ ...group, location: "Park" }) }, "Park"],
    ["then its city", { groupOf: () => group }, "Nanyuki"],
    ["else nothing", {}, ""],
  ])("%s", (_, o, want) => {
    expect(placeLabel(still({ lat: 1, lon: 1 }), world(o as Partial<PlaceWorld>))).toBe(want);
  });
});
