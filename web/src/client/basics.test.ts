import { describe, expect, it } from "vitest";
import { asJson, errorText } from "./errors";
import { longDate, utcStamp } from "./dates";

describe("errorText", () => {
  it.each<[unknown, string]>([
    ["Not a full file path: x", "Not a full file path: x"],
    [new Error("boom"), "boom"],
    [new TypeError("bad type"), "bad type"],
    [{ message: "from an object" }, "from an object"],
    [{ code: 3 }, '{"code":3}'],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
  ])("%j reads %s", (failure, text) => expect(errorText(failure)).toBe(text));

  it("falls back to plain text for values JSON can't write", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(asJson(cyclic)).toBe("[object Object]");
    expect(asJson(10n)).toBe("10");
  });
});

describe("longDate", () => {
  it.each([
    ["2026-03-07", "7 March 2026"],
    ["2026-12-31", "31 December 2026"],
    ["2024-02-29", "29 February 2024"],
    ["2026-02-29", "2026-02-29"],
    ["2026-13-01", "2026-13-01"],
    ["2026-00-10", "2026-00-10"],
    ["7 March", "7 March"],
    ["2026-03-07T10:00", "2026-03-07T10:00"],
  ])("%s reads %s", (text, long) => expect(longDate(text)).toBe(long));

  it("stamps UTC times", () => {
    expect(utcStamp(new Date(Date.UTC(2026, 2, 7, 4, 5, 6)))).toBe("2026-03-07 04:05:06");
  });
});
