// Counts and sizes by the one rule the page and the program's reports share: the same table of
// cases holds the native report's writer (tests/common/counted_test.cpp).
import { describe, expect, it } from "vitest";
import cases from "./counted.cases.json";
import { plural } from "./plural";
import { sizeText } from "./sizes";

describe("the shared count and size rule", () => {
  it.each(cases.counts as [number, string, string | null, string][])("%d %s reads as the reports write it", (n, one, many, text) =>
    expect(plural(n, one, many ?? undefined, (x) => x.toLocaleString("en-US"))).toBe(text));
  it.each(cases.sizes as [number, string][])("%d bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));
});
