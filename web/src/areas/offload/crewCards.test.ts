// The crew's card logs on the Offload screen: the chip of a source card and a name made with
// the camera and operator their logs give.
import { describe, expect, it } from "vitest";
import type { SourceCheck } from "../../client/answers/offload";
import { normaliseSettings } from "./choices";
import { cardChip, crewDays } from "./crewCards";
import { cardFacts, namingContext } from "./naming";

const T = (iso: string) => Date.parse(iso);
const check = (volumeName: string): SourceCheck => ({
  path: `/media/u/${volumeName}/`, wholeVolume: true,
  identity: { volumeName, volumeSerial: null, files: 3, bytes: 30, fingerprint: "fp", structures: [], firstS: T("2026-12-10T09:00:00Z") / 1000, lastS: T("2026-12-10T10:00:00Z") / 1000,
    clips: [{ name: "A001C001.MOV", rel: "A001C001.MOV", files: 1, bytes: 10, firstS: T("2026-12-10T09:00:00Z") / 1000, lastS: T("2026-12-10T10:00:00Z") / 1000, sequence: false }] },
  previous: null, busy: false, links: 0, biggest: 10, emptyFiles: 0, linkNote: null,
});

describe("the card chip", () => {
  it("says where the crew's log puts the card and warns when it was already formatted", () => {
    crewDays.value = { notDownloaded: 0, days: [{ day: "2026-12-10", person: "Ada", takes: [], marks: [],
      custody: [{ id: "c1", label: "A001", state: "formatted", t: T("2026-12-10T18:00:00Z"), who: "Ada" }] }] };
    const chip = cardChip("A001.RDM", null, false, () => "10 Dec 18:00")!;
    expect(chip.chip).toBe("Field: A001 · Formatted, back in kit · Ada");
    expect(chip.warn).toBe(true);
    expect(chip.notes[0]).toBe("Field's card log says A001 was already formatted, back in kit (Ada, 10 Dec 18:00). If it has been formatted since, this is a new card with the old label: fine. If not, it's being copied twice.");
    expect(cardChip("A001.RDM", null, true, () => "")!.notes).toEqual([]);
    expect(cardChip("—", null, false, () => "")).toBeNull();
    crewDays.value = null;
  });

  it("names the card with the camera, operator and reel the crew's logs give, marked as from Field", () => {
    const ctx = namingContext(null, normaliseSettings({ template: "{camera}/{operator}_{reel}" }), "UTC");
    const input = { check: check("A001"), label: "A001", cam: null, chosen: { camera: "", operator: "", reel: "" }, owner: "BO",
      field: { camera: "A", cameraFrom: "Ada's camera report (1 clip(s))", operator: "AK", operatorFrom: "Field card log for A001", reel: "A001", warnings: [] } };
    expect(cardFacts(input, ctx.conv, {})).toMatchObject({ cameraCode: "A", cameraFrom: "Ada's camera report (1 clip(s))", operatorCode: "AK", operatorFrom: "field",
      operatorSource: "Field card log for A001", reel: "A001" });
    expect(cardFacts({ ...input, field: null }, ctx.conv, {})).toMatchObject({ operatorCode: "BO", operatorFrom: "owner" });
  });
});
