// @vitest-environment jsdom
// The places step sees the Location rules once the Location area is loaded: a split crew's
// files take their own person's track, handovers name the photographer, and the credits'
// photographer is the last resort. The stand-ins the places step starts with give other answers
// for each of these files.
import { beforeEach, describe, expect, it } from "vitest";
import "./area";
import { newJobState } from "../../job/jobFile";
import type { PhotoRecord } from "../../client/answers/photos";
import { creditPhotographer, plannedWrites, setCredit, world } from "../../job/places/step";
import { cameraKey } from "../../job/records";
import { photos, state, trackPoints, tracks } from "../../job/store";
import { located } from "../../job/location/state";

const T0 = Date.UTC(2026, 4, 1, 10) / 1000;
const still = (path: string, serial: string): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial, captured: "2026:05:01 10:05:00",
  tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false,
});
const utcClock = { mode: "zone", clockPhoto: null, garminDate: "", garminTime: "", garminZone: "+00:00", cameraZone: "+00:00", clipSeconds: "0" };

beforeEach(() => {
  const files = [still("/c/card1/ben.jpg", "7"), still("/c/card2/cleo.jpg", "7"), still("/c/card3/ana.jpg", "9")];
  photos.value = files;
  tracks.value = [
    { path: "/t/ben.gpx", kind: "gpx", points: 2, start: T0, end: T0 + 600, carriedBy: "Ben" },
    { path: "/t/shared.gpx", kind: "gpx", points: 2, start: T0, end: T0 + 600 },
  ];
  trackPoints.value = new Map([
    ["/t/ben.gpx", [{ t: T0, lat: 1, lon: 1 }, { t: T0 + 600, lat: 1, lon: 1.01 }]],
    ["/t/shared.gpx", [{ t: T0, lat: -1, lon: 36 }, { t: T0 + 600, lat: -1, lon: 36.01 }]],
  ]);
  state.value = {
    ...newJobState(),
    clocks: Object.fromEntries(files.map((f) => [cameraKey(f), utcClock])) as never,
    cardCredit: { "/c/card1": "Ben" },
    kitNotes: { "/t/ben.gpx": [{ t: T0 - 3600, kind: "handover", kit: "7", to: "Cleo" }] } as never,
    writeCredits: true,
  };
  setCredit("creator", "Ana");
  setCredit("copyright", "© {photographer}");
});

describe("the places step on the Location rules", () => {
  it("names each file's photographer by card, handover and the credits", () => {
    const files = photos.value as never[];
    expect(files.map((f) => creditPhotographer(f))).toEqual(["Ben", "Cleo", "Ana"]);
    expect([...located.value.person.values()].sort()).toEqual(["Ana", "Ben", "Cleo"]);
    expect(plannedWrites().map((w) => Object.fromEntries(w.tags)["EXIF:Copyright"])).toEqual(["© Ben", "© Cleo", "© Ana"]);
  });

  it("places a split crew's files from their own person's track, the rest from the shared one", () => {
    const at = (p: string) => world.value.trackMatchOf(p);
    // The merged track would put every file half way between the two tracks.
    expect(at("/c/card1/ben.jpg")?.lat).toBe(1);
    expect(at("/c/card2/cleo.jpg")?.lat).toBe(-1);
    expect(at("/c/card3/ana.jpg")?.lat).toBe(-1);
    // The map draws the two walks apart.
    expect(located.value.lines).toEqual([...trackPoints.value.values()]);
  });
});
