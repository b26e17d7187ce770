import { describe, expect, it } from "vitest";
import type { FieldTake } from "../../job/dayFile";
import type { CrewDay } from "./days";
import { cameraCode, matchCard } from "./match";

const T = (iso: string) => Date.parse(iso);
const S = (iso: string) => T(iso) / 1000;
const take = (name: string, camera: string, reel: string, t = T("2026-12-10T10:00:00Z")): FieldTake => ({ id: name, dept: "camera", t, name, circled: false, camera, reel });
const day = (person: string, over: Partial<CrewDay> = {}): CrewDay => ({ day: "2026-12-10", person, custody: [], takes: [], marks: [], ...over });
const card = { clips: [{ name: "A001C001.MOV", firstS: S("2026-12-10T09:00:00Z"), lastS: S("2026-12-10T11:00:00Z") }, { name: "A001C002.MOV", firstS: S("2026-12-10T11:30:00Z"), lastS: S("2026-12-10T12:00:00Z") }],
  volumeName: "A001.RDM", serialCamera: null };
const cams = [{ code: "A", serials: [], folder: "", model: "V-RAPTOR" }, { code: "B", serials: [], folder: "", model: "" }];
const ops = [{ code: "AK", name: "Ada  King" }];

describe("card evidence", () => {
  it.each([["A", "A"], ["cam a", "A"], ["A-Cam", "A"], ["Camera B", "B"], ["v-raptor", "A"], ["C", null], ["CAM ABCD", null]])("maps %s to %s", (n, c) =>
    expect(cameraCode(n, cams)).toBe(c));

  it("takes one camera when the days agree and none when they differ; the operator's name becomes their code", () => {
    const agree = matchCard(card, [day("Ada King", { takes: [take("A001C001", "A", "A001")] }), day("Ada King", { day: "2026-12-11", takes: [take("A001C002", "A", "A001")] })], cams, ops);
    expect(agree).toMatchObject({ camera: "A", reel: "A001", operator: "AK", operatorName: "Ada King", cameraFrom: "Ada King's camera report (1 clip(s))" });
    const differ = matchCard(card, [day("Ada King", { takes: [take("A001C001", "A", "A001")] }), day("Ada King", { day: "2026-12-11", takes: [take("A001C002", "B", "A001")] })], cams, ops);
    expect(differ.camera).toBeUndefined();
  });

  it("matches a card log by label without its extension, ignores a chain begun after the card's last clip, and warns of the wrong camera", () => {
    const log = (t: string, state: string, over = {}) => ({ id: "c1", label: "A001", state, t: T(t), ...over });
    const m = matchCard({ ...card, serialCamera: "A" }, [day("Bo", { custody: [
      log("2026-12-10T08:00:00Z", "inCamera", { camera: "B", who: "Bo" }), log("2026-12-10T12:30:00Z", "full", { who: "Bo" }),
      { id: "c2", label: "A001", state: "inCamera", t: T("2026-12-10T14:00:00Z"), camera: "A" },
    ] })], cams, []);
    expect(m.custody).toMatchObject({ id: "c1", state: "full", person: "Bo" });
    expect(m.operatorName).toBe("Bo");
    expect(m.warnings).toEqual([expect.stringMatching(/^Field's card log says A001 was in camera B \(Bo\), but these files were shot on camera A\./)]);
    expect(m.camera).toBe("B");
  });

  it("warns of two cards with one label and of clips a report names that aren't on the card", () => {
    const chain = (id: string) => [{ id, label: "A001", state: "full", t: T("2026-12-10T09:00:00Z") }];
    const m = matchCard(card, [day("Ada", { custody: chain("x") }), day("Bo", { custody: chain("y"), takes: [take("A001C001", "", "A001"), take("A001C009", "", "A001")] })], cams, []);
    expect(m.warnings).toEqual([
      "Bo's camera report names 2 clips on A001; 1 isn't on this card (A001C009). Formatted early, deleted in camera, or a second card with the same label?",
      "Two cards are labelled A001 in Field: Ada's and Bo's. The files' camera serial isn't in the production's table, so Mavikord can't tell which this is: check with both.",
    ].sort((a, b) => (a.startsWith("Two") ? -1 : 1) - (b.startsWith("Two") ? -1 : 1)));
  });

  it("counts a card change logged near the last clip for its person, and none that is hours later", () => {
    expect(matchCard(card, [day("Cy", { marks: [{ t: T("2026-12-10T12:30:00Z"), text: "card" }] })], cams, []))
      .toMatchObject({ operatorName: "Cy", operatorFrom: "card change logged by Cy at 12:30 UTC" });
    expect(matchCard(card, [day("Cy", { marks: [{ t: T("2026-12-10T15:00:00Z"), text: "card" }] })], cams, []).operatorName).toBeUndefined();
  });
});
