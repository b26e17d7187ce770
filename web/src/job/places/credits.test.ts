import { describe, expect, it } from "vitest";
import { creditTags, creditsFileText, defaultCredits, parseCredits, placeTags, type Credits } from "./credits";

const credits = (o: Partial<Credits> = {}): Credits => ({ ...defaultCredits(), ...o });
const now = new Date("2031-06-01T12:00:00Z");
const tagMap = (pairs: [string, string | null][]) => Object.fromEntries(pairs);

describe("creditTags", () => {
  const full = credits({
    copyright: " © {year} {photographer}. All rights reserved. ", credit: "{photographer} / Agency", usageTerms: "",
    email: "a@b.c", website: "https://x.y", job: "JOB-7",
  });
  it.each([
    ["{year} from the capture time", "2024:05:17 14:03:22", "Ana", "© 2024 Ana. All rights reserved."],
    ["{year} the current year without one", null, "Ana", "© 2031 Ana. All rights reserved."],
    ["{photographer} as the file's own", "2024:05:17 14:03:22", "Ben Card", "© 2024 Ben Card. All rights reserved."],
  ])("%s", (_, captured, photographer, rights) => {
    const t = tagMap(creditTags(full, { captured, photographer }, now));
    expect(t["XMP-dc:Rights"]).toBe(rights);
    expect(t["EXIF:Copyright"]).toBe(rights);
    expect(t["XMP-dc:Creator"]).toBe(photographer);
    expect(t["EXIF:Artist"]).toBe(photographer);
    expect(t["XMP-photoshop:Credit"]).toBe(`${photographer} / Agency`);
    expect(t["XMP-xmpRights:Marked"]).toBe("True");
  });

  it("writes each field's tags in order and leaves out the blank ones", () => {
    expect(creditTags(full, { captured: "2024:01:01 00:00:00", photographer: "" }, now).map(([k]) => k)).toEqual([
      "XMP-dc:Rights", "EXIF:Copyright", "XMP-xmpRights:Marked", "XMP-photoshop:Credit",
      "XMP-iptcCore:CreatorWorkEmail", "XMP-iptcCore:CreatorWorkURL", "XMP-photoshop:TransmissionReference",
    ]);
  });

  it("marks a file only with a copyright notice", () => {
    expect(creditTags(credits({ credit: "Agency" }), { captured: null, photographer: "Ana" }, now)).toEqual([
      ["XMP-dc:Creator", "Ana"], ["EXIF:Artist", "Ana"], ["XMP-photoshop:Credit", "Agency"],
    ]);
    expect(creditTags(credits({ copyright: "  " }), { captured: null, photographer: "" }, now)).toEqual([]);
  });
});

describe("placeTags", () => {
  const g = { country: "Kenya", countryCode: "KE", state: " ", city: "Nanyuki", location: "Ol Pejeta" };
  it("writes the group's non-blank names and the location as a keyword once", () => {
    expect(placeTags(g, true)).toEqual([
      ["XMP-photoshop:Country", "Kenya"], ["XMP-iptcCore:CountryCode", "KE"], ["XMP-photoshop:City", "Nanyuki"],
      ["XMP-iptcCore:Location", "Ol Pejeta"], ["XMP-dc:Subject-", "Ol Pejeta"], ["XMP-dc:Subject+", "Ol Pejeta"],
    ]);
    expect(placeTags(g, false).some(([k]) => k.startsWith("XMP-dc:Subject"))).toBe(false);
    expect(placeTags({ ...g, location: "" }, true).some(([k]) => k.startsWith("XMP-dc:Subject"))).toBe(false);
    expect(placeTags(undefined, true)).toEqual([]);
  });
});

describe("the credits file", () => {
  it("keeps fields another window saved and replaces only the ones changed here", () => {
    const disk = JSON.stringify({ creator: "Other window", copyright: "© Other", credit: "Kept" }, null, 2);
    const mine = credits({ creator: "Stale", copyright: "© Mine", job: "never stored" });
    const out = JSON.parse(creditsFileText(disk, mine, ["copyright"]));
    expect(out).toEqual({ creator: "Other window", copyright: "© Mine", credit: "Kept", usageTerms: "", email: "", website: "" });
    expect(parseCredits(out).job).toBe("");
  });
  it("writes this window's fields over a file that is missing or unreadable", () => {
    expect(JSON.parse(creditsFileText("{oops", credits({ creator: "Ana" }), ["creator"])).creator).toBe("Ana");
    expect(JSON.parse(creditsFileText(null, credits({ creator: "Ana" }), [])).creator).toBe("Ana");
  });
});
