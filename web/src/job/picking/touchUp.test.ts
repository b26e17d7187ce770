import { describe, expect, it } from "vitest";
import { normalised, pastedOnto, pastedWhole, putTouchUp, settingText } from "./touchUp";

describe("touch-up settings", () => {
  it("0 and absent are alike, and a file whose settings are all 0 leaves the job's edits", () => {
    const edits: Record<string, unknown> = { "/a.dng": { exposure: 0.5 } };
    putTouchUp(edits, "/a.dng", { exposure: 0.5, shadows: 0, tint: 0 });
    expect(edits).toEqual({ "/a.dng": { exposure: 0.5 } });
    putTouchUp(edits, "/a.dng", { exposure: 0, contrast: 0 });
    expect(edits).toEqual({});
    expect(normalised({ exposure: Number.NaN, crop: { x: 0, y: 0, w: 0.5 } })).toBeNull();
    expect(normalised({ crop: { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, bogus: 3 })).toEqual({ crop: { x: 0.1, y: 0.1, w: 0.5, h: 0.5 } });
  });

  it("pasting in Browse keeps the target's own crop; the editor's Paste takes the crop too", () => {
    const copied = { exposure: 1, temp: 5600, crop: { x: 0, y: 0, w: 0.5, h: 0.5 } };
    const mine = { contrast: 0.2, crop: { x: 0.2, y: 0.2, w: 0.6, h: 0.6 } };
    expect(pastedOnto(copied, mine)).toEqual({ exposure: 1, temp: 5600, crop: mine.crop });
    expect(pastedOnto(copied, null)).toEqual({ exposure: 1, temp: 5600 });
    expect(pastedOnto({ crop: copied.crop }, null)).toBeNull();
    expect(pastedWhole(copied)).toEqual(copied);
  });

  it("slider labels", () => {
    expect([settingText("exposure", 0.5), settingText("exposure", -1.25), settingText("straighten", 1.5), settingText("temp", 5600)])
      .toEqual(["+0.50 EV", "-1.25 EV", "1.5°", "5600 K"]);
  });
});
