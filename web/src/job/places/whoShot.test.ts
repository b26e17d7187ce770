import { describe, expect, it } from "vitest";
import { cameraRows, cardPlaceholder, handoverNote } from "./whoShot";

const fx6 = { key: "Sony ILME-FX6V #123", label: "FX6", files: [{ path: "/a", serial: "123", model: "ILME-FX6V" }] };
const a7 = { key: "Sony ILCE-7SM3", label: "A7S III", files: [{ path: "/b", model: "ILCE-7SM3" }, { path: "/c", model: "ILCE-7SM3" }] };
const a7Later = { key: "Sony ILCE-7SM3 @2026-05-02", label: "A7S III, from 2 May", files: [{ path: "/d", model: "ILCE-7SM3" }] };

describe("who shot what", () => {
  it("counts a camera split at a clock change as one row", () => {
    expect(cameraRows([a7, fx6, a7Later])).toEqual([{ key: "Sony ILCE-7SM3", files: 3 }, { key: "Sony ILME-FX6V #123", files: 1 }]);
  });

  it("says the handovers and names the kits that match no camera", () => {
    const notes = {
      "/ana.gpx": [{ t: 1, kind: "handover", kit: "FX6", to: "Ben" }, { t: 2, kind: "with", who: "Ben" }, { t: 3, kind: "handover", kit: "fx6", to: "Ana" }],
      "/ben.gpx": [{ t: 4, kind: "handover", kit: "Drone", to: "" }, { t: 5, kind: "handover", kit: "Red", to: "Cy" }],
    };
    expect(handoverNote(notes, [fx6, a7])).toBe(
      "Mavikord Field recorded 4 handovers (FX6, Drone, Red). Each file goes to whoever had its camera when it was shot, unless you name its card below."
      + " No camera in this job is called Drone or Red: in Field, name the kit by the camera's model or serial as it shows here (FX6, A7S III), or set those files below.");
    expect(handoverNote({ "/x.gpx": [{ t: 1, kind: "handover", kit: "123", to: "Ana" }] }, [fx6])).toBe(
      "Mavikord Field recorded 1 handover (123). Each file goes to whoever had its camera when it was shot, unless you name its card below.");
    expect(handoverNote({ "/x.gpx": [{ t: 1, kind: "with", who: "Ben" }] }, [fx6])).toBeNull();
  });

  it.each([["Ana", "Cy", "Ana"], [" ", "Cy", "Cy"], [undefined, "", "Same as above"]])("a card's placeholder from camera %j and photographer %j", (cam, who, want) => {
    expect(cardPlaceholder(cam, who)).toBe(want);
  });
});
