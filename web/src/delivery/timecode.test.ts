import Timecode from "smpte-timecode";
import { describe, expect, it } from "vitest";
import { canDropFrame, formatTimecode, frameRateText, isDropFrame, parseTimecode, startFrame, timecodeBase } from "./timecode";

describe("drop-frame timecode against an independent implementation", () => {
  it.each([
    [29.97, 30],
    [59.94, 60],
  ])("every frame of 24 h at %s round-trips and agrees", (rate, base) => {
    const day = Math.round(24 * 3600 * rate);
    // The oracle is slow per object; it checks a frame in every stretch of 7 (every minute
    // boundary pattern is hit), our own round trip checks every frame.
    for (let n = 0; n < day; n++) {
      const text = formatTimecode(n, base, true);
      if (parseTimecode(text, base, true) !== n) throw new Error(`${n} -> ${text} does not round-trip`);
      if (n % 7 === 0 || n % (base * 60) < 4) {
        const want = new Timecode(n, rate, true).toString();
        if (text !== want) throw new Error(`${n}: ${text}, want ${want}`);
      }
    }
  }, 120_000);

  it("knows the figures editors quote", () => {
    expect(parseTimecode("01:00:00;00", 30, true)).toBe(107892);
    expect(formatTimecode(107892, 30, true)).toBe("01:00:00;00");
    expect(formatTimecode(1800, 30, true)).toBe("00:01:00;02");
    expect(new Timecode("00:01:00;02", 29.97, true).frameCount).toBe(1800);
  });
});

describe("non-drop timecode", () => {
  it.each([
    [24000, 1001, 24],
    [25, 1, 25],
    [50, 1, 50],
  ])("%s/%s round-trips every frame of an hour like the oracle", (num, den, base) => {
    for (let n = 0; n < base * 3600; n += 1) {
      const text = formatTimecode(n, base, false);
      if (parseTimecode(text, base, false) !== n) throw new Error(`${n} -> ${text}`);
      if (n % 97 === 0 && base !== 24) expect(text).toBe(new Timecode(n, base, false).toString());
    }
    expect(isDropFrame("10:00:00:00", timecodeBase(num, den))).toBe(false);
  });

  it.each([
    ["", 25, false, null],
    ["1:2:3:4", 25, false, null],
    ["01:00:00:00:00", 25, false, null],
    ["aa:00:00:00", 25, false, null],
    ["01:00:00:00", 0, false, null],
    ["01:00:00:00", -5, false, null],
    ["1:00:00:01", 25, false, 90001],
    ["01.00.00.00", 30, true, 107892],
    ["01,00,00,00", 30, true, 107892],
    ["01:00:00;00", 25, true, 90000],
  ])("parseTimecode(%j, %s, %s) is %s", (text, base, drop, want) => {
    expect(parseTimecode(text, base, drop)).toBe(want);
  });

  it("wraps the hour at 24 and clamps below 0", () => {
    expect(formatTimecode(25 * 3600 * 25, 25, false)).toBe("01:00:00:00");
    expect(formatTimecode(-3, 25, false)).toBe("00:00:00:00");
    expect(formatTimecode(2.6, 25, false)).toBe("00:00:00:03");
  });
});

describe("rate helpers", () => {
  it.each([
    [30000, 1001, 30, true, "29.97"],
    [24000, 1001, 24, false, "23.976"],
    [60000, 1001, 60, true, "59.94"],
    [25, 1, 25, false, "25"],
    [50, 1, 50, false, "50"],
    [120, 1, 120, true, "120"],
    [24, 1, 24, false, "24"],
  ])("%s/%s: base %s, drops %s, text %s", (num, den, base, drops, text) => {
    expect(timecodeBase(num, den)).toBe(base);
    expect(canDropFrame(base)).toBe(drops);
    expect(frameRateText(num, den)).toBe(text);
  });

  it("drop-frame is marked by the separator and needs a base that can drop", () => {
    expect(isDropFrame("01:00:00;00", 30)).toBe(true);
    expect(isDropFrame("01:00:00:00", 30)).toBe(false);
    expect(isDropFrame("01:00:00;00", 25)).toBe(false);
    expect(isDropFrame(null, 30)).toBe(false);
    expect(canDropFrame(0)).toBe(false);
  });

  it("a start that doesn't parse or is missing counts as frame 0", () => {
    expect(startFrame({ timecode: "01:00:00;00", fpsNum: 30000, fpsDen: 1001 })).toBe(107892);
    expect(startFrame({ timecode: "garbage", fpsNum: 25, fpsDen: 1 })).toBe(0);
    expect(startFrame({ timecode: null, fpsNum: 25, fpsDen: 1 })).toBe(0);
  });
});
