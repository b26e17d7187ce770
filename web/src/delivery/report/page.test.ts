// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { composeReport, countBy, htmlText, pickShown, reportDuration, tallyBy, usableLogo, type ReportFile, type ReportInput } from "./page";

const file = (over: Partial<ReportFile> = {}): ReportFile => ({
  fileName: "A001.jpg", camera: "Canon R5", time: "10:00", kind: "still", caption: "", keywords: [], rating: 0,
  approved: false, place: "", by: "Ana", card: "CARD1", offloaded: false, ...over,
});

const input = (over: Partial<ReportInput> = {}): ReportInput => ({
  title: "Coast", client: "Client", credit: "Ana", generated: "1 July 2026 18:00", perDay: 1000, roles: {},
  days: [{ day: "2026-07-01", files: [file()] }], ...over,
});

const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");

describe("page helpers", () => {
  it("escapes the five characters", () => {
    expect(htmlText(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  });
  it.each([[0.4, "0s"], [59.4, "59s"], [60, "1m"], [3599, "59m"], [3600, "1h 00m"], [3725, "1h 02m"]])("%s s reads %s", (s, want) => {
    expect(reportDuration(s)).toBe(want);
  });
  it("tallies with a Not credited row, most recorded first", () => {
    const days = [
      { day: "2026-07-01", files: [file({ by: "", kind: "clip", seconds: 30 }), file({ by: "Bo" }), file({ by: "Ana", kind: "clip", seconds: 90 })] },
      { day: "2026-07-02", files: [file({ by: "Bo" })] },
    ];
    expect(tallyBy(days, (f) => f.by)).toEqual([
      { name: "Ana", clips: 1, seconds: 90, stills: 0, days: 1 },
      { name: "Not credited", clips: 1, seconds: 30, stills: 0, days: 1 },
      { name: "Bo", clips: 0, seconds: 0, stills: 2, days: 2 },
    ]);
    expect(countBy(["b", "a", "", "b"], (x) => x)).toEqual([["b", 2], ["a", 1]]);
  });
  it("picks starred and approved files first and shows them in time order", () => {
    const fs = [file({ time: "1" }), file({ time: "2", rating: 3 }), file({ time: "3", approved: true }), file({ time: "4", rating: 3, approved: true })];
    expect(pickShown(fs, 2).map((f) => f.time)).toEqual(["2", "4"]);
    expect(pickShown(fs, 3).map((f) => f.time)).toEqual(["2", "3", "4"]);
  });
  it.each([
    ["small png", `data:image/png;base64,${"A".repeat(1000)}`, true],
    ["600 KB", `data:image/png;base64,${"A".repeat(800 * 1024)}`, false],
    ["svg", "data:image/svg+xml;base64,PHN2Zz4=", true],
    ["gif", "data:image/gif;base64,R0lG", false],
    ["not base64", "data:image/png,<script>", false],
  ])("logo %s", (_n, logo, ok) => {
    expect(usableLogo(logo) !== null).toBe(ok);
  });
});

describe("the page", () => {
  it("counts a raw with its JPEG as the job does, two files, and says AI only of saved AI words", () => {
    const pairs = Array.from({ length: 3 }, (_, i) => file({ fileName: `DSC${i}.ARW + JPG`, files: 2 }));
    const plain = parse(composeReport(input({ days: [{ day: "2026-07-01", files: [...pairs, file({ kind: "clip", seconds: 5 })] }] })));
    expect(plain.querySelector(".summary")!.textContent).toContain("7 files (6 stills, 1 clips)");
    expect(plain.querySelector(".day .meta")!.textContent).toMatch(/^7 files · Canon R5 7/);
    // The contact sheet's own line counts as the head above it does.
    expect(plain.querySelector(".day .note")!.textContent).toBe("All 7 files, in the order they were shot.");
    expect(plain.querySelector("footer")!.textContent).not.toContain("suggested by AI");
    const tagged = parse(composeReport(input({ aiSaved: true })));
    expect(tagged.querySelector("footer")!.textContent).toContain("Keywords and captions were suggested by AI and reviewed.");
  });

  it("shows a caption with markup as text and keeps the summary inert", () => {
    const evil = `<script>window.hit=1</script>`;
    const html = composeReport(input({
      days: [{ day: "2026-07-01", files: [file({ caption: evil, fileName: `"><img src=x onerror=alert(1)>.jpg` })] }],
      summary: { v: 1, app: "Mavikord", version: "1", generated: "2026-07-01T18:00:00Z", days: [{ day: "</script><b>x", files: 1, clips: 0, stills: 1, seconds: 0, cameras: [], offloaded: 0, onTrack: 0, fieldLog: 0, trackFiles: 0 }] },
    }));
    const doc = parse(html);
    expect(doc.querySelectorAll("script")).toHaveLength(1);
    expect(doc.querySelectorAll("figure img")).toHaveLength(0);
    const bad = parse(composeReport(input({ days: [{ day: "2026-07-01", files: [file({ thumb: `x" onerror="alert(1)` }), file({ thumb: "QUJD" })] }] })));
    expect([...bad.querySelectorAll("figure img")].map((i) => i.getAttribute("src"))).toEqual(["data:image/jpeg;base64,QUJD"]);
    expect(bad.querySelectorAll("[onerror]")).toHaveLength(0);
    expect(doc.querySelector("figcaption")!.textContent).toContain(evil);
    expect(JSON.parse(doc.getElementById("mavikord-summary")!.textContent!).days[0].day).toBe("</script><b>x");
  });

  it("puts No date last without light, tides or travel, and names a protected spot", () => {
    const html = composeReport(input({
      days: [
        { day: "No date", files: [file()] },
        { day: "2026-07-01", files: [file()], light: "Sunrise 05:00", spot: "a protected location", tides: "High 06:00 1.0 m", travel: "12 km on the recorded track" },
      ],
    }));
    const sections = [...parse(html).querySelectorAll("section.day")];
    expect(sections.map((s) => s.querySelector("h2")!.textContent)).toEqual([expect.stringContaining("2026"), "No date"]);
    expect(sections[0].textContent).toContain("Light at a protected location:");
    expect(sections[1].textContent).not.toMatch(/Light|Tides:|Travelled:/);
  });

  it("shows Cards only when the day's files are not all on one card", () => {
    const one = parse(composeReport(input({ days: [{ day: "2026-07-01", files: [file(), file()] }] })));
    expect(one.body.textContent).not.toContain("Cards:");
    const two = parse(composeReport(input({ days: [{ day: "2026-07-01", files: [file(), file({ card: "B" })] }] })));
    expect(two.body.textContent).toContain("Cards: B 1 · CARD1 1");
  });

  it("ignores an oversized logo and keeps the company name", () => {
    const doc = parse(composeReport(input({ brand: { logo: `data:image/png;base64,${"A".repeat(800 * 1024)}`, name: "Acme" } })));
    expect(doc.querySelector(".brand img")).toBeNull();
    expect(doc.querySelector(".brand")!.textContent).toBe("Acme");
    expect(doc.querySelector("footer")!.textContent).toMatch(/^Prepared by Acme\. Made with Mavikord/);
  });

  it("credits the tide source only when a day has tides, and prints four columns with a page per day", () => {
    expect(composeReport(input())).not.toContain("TICON");
    const html = composeReport(input({ days: [{ day: "2026-07-01", files: [file()], tides: "High 06:00 1.0 m" }] }));
    expect(html).toContain("TICON-4");
    expect(html).toMatch(/@media print\{[^}]*\n?.*\.sheet\{grid-template-columns:repeat\(4,1fr\)\}/s);
    expect(html).toContain(".day+.day{break-before:page}");
  });
});
