import { spawnSync } from "node:child_process";
import { RELEASE_KIND_LABELS, type ReleaseKind } from "../job/places/releases";
import Papa from "papaparse";
import { describe, expect, it } from "vitest";
import { csvCell, csvTable, textCell } from "./csv";
import {
  aleFiles, aleTracks, locationsCsv, releaseRegisterCsv, resolveCsv, sentLogText, shotLogCsv, shutterstockCsv,
  type ListFile,
} from "./layouts";
import { clip, goldenClips } from "./clips.fixture";
import { clockText, exportBase, fieldLogByFile, gpsText, listsName, placeText, releaseText, shotListText } from "./exportClip";

/** The cells as Python's csv module reads them back. */
function pythonCells(text: string): string[][] {
  const r = spawnSync("python3", ["-c", "import csv,io,json,sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read(), newline='')))))"], {
    input: text.replace(/^\uFEFF/, ""), encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout) as string[][];
}

const papaCells = (text: string) =>
  Papa.parse<string[]>(text.replace(/^\uFEFF/, ""), { skipEmptyLines: false }).data.filter((row) => !(row.length === 1 && row[0] === ""));

describe("the CSV rule", () => {
  it.each([
    ["plain", "plain"],
    ["a, b", '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ["line\rbreak", '"line\rbreak"'],
    ["line\nbreak", '"line\nbreak"'],
    ["a;b", "a;b"],
    [null, ""],
    [undefined, ""],
    [-1.3571, "-1.3571"],
  ])("csvCell(%j) is %j", (value, want) => {
    expect(csvCell(value)).toBe(want);
  });

  it("starts with a BOM unless told not, and ends with CR LF after the last row", () => {
    expect(csvTable(["a", "b"], [["1", null]])).toBe("\uFEFFa,b\r\n1,\r\n");
    expect(csvTable(["a"], [], false)).toBe("a\r\n");
  });

  it.each([
    ["=SUM(A1)", "'=SUM(A1)"], ["+1", "'+1"], ["-x", "'-x"], ["@cmd", "'@cmd"], ["\tx", "'\tx"], ["\rx", "'\rx"],
    ["a=b", "a=b"], ["", ""],
  ])("a text cell %j for people reads %j", (value, want) => {
    expect(textCell(value)).toBe(want);
  });
});

const label = (k: string) => RELEASE_KIND_LABELS[k as ReleaseKind];
const hostile = "=HYPERLINK(\"http://x\")";

describe("layouts", () => {
  it("the shot log guards people's text cells but keeps numbers as numbers", () => {
    const c = clip({ description: hostile, notes: "-2 stops", lat: -1.3571, lon: 36.8, keywords: ["+wild"], rating: 4 });
    const rows = pythonCells(shotLogCsv([c]));
    const row = Object.fromEntries(rows[0]!.map((h, i) => [h, rows[1]![i]]));
    expect(row.Description).toBe(`'${hostile}`);
    expect(row["Field notes"]).toBe("'-2 stops");
    expect(row.Keywords).toBe("'+wild");
    expect(row.Latitude).toBe("-1.357100");
    expect(row.Rating).toBe("4");
    expect(row.Duration).toBe("00:00:10:00");
    expect(row.Resolution).toBe("1920x1080");
  });

  it("the shot log writes the camera clock in the same date form as its UTC column and the files list", () => {
    const c = clip({ captured: "2024:06:15 08:05:00", utc: "2024-06-15 06:05:00 UTC" });
    const rows = pythonCells(shotLogCsv([c]));
    const row = Object.fromEntries(rows[0]!.map((h, i) => [h, rows[1]![i]]));
    expect(row["Date and time (camera clock)"]).toBe("2024-06-15 08:05:00");
    expect(row["Start time (UTC, corrected)"]).toBe("2024-06-15 06:05:00 UTC");
  });

  it("machine imports keep their text literal", () => {
    const c = clip({ description: hostile, keywords: ["harvest, Kenya", "coffee"], location: "Dudaz", scene: "12A" });
    const resolve = pythonCells(resolveCsv([c, clip()]));
    expect(resolve[0]).toEqual(["File Name", "Clip Directory", "Start TC", "End TC", "Keywords", "Description", "Comments", "Shot", "Scene"]);
    expect(resolve[1]![4]).toBe("harvest Kenya,coffee");
    expect(resolve[1]![5]).toBe(hostile);
    expect(resolve[2]![8]).toBe("");
    const stock = shutterstockCsv([{ fileName: "a.jpg", description: hostile, keywords: ["a", "b"] }, { fileName: "b.jpg", description: "", keywords: [] }], "Nature", true);
    expect(stock.startsWith("\uFEFF")).toBe(false);
    expect(pythonCells(stock)).toEqual([
      ["Filename", "Description", "Keywords", "Categories", "Illustration", "Mature Content", "Editorial"],
      ["a.jpg", hostile, "a,b", "Nature", "No", "No", "Yes"],
    ]);
  });

  it("every layout reads back cell for cell through Python's csv and papaparse", () => {
    const clips = goldenClips().map((c, i) => ({ ...c, notes: i ? 'quote " and, comma\r\nnew line' : "", transcript: "two\nlines" }));
    const files: ListFile[] = [
      { fileName: "a.jpg", clip: false, captured: "2026:10:02 10:00:00", place: "Dudaz, Estate", region: "", country: "Kenya", lat: -1.15712, lon: 36.83, sensitive: false },
      { fileName: "b.mov", clip: true, captured: "2026:10:01 10:00:00", place: "", region: "", country: "", lat: null, lon: null, sensitive: true },
    ];
    const texts = [
      shotLogCsv(clips), resolveCsv(clips), locationsCsv(files),
      sentLogText("x.csv", "Job", {}, [{ at: "2026-10-02T10:00:00Z", kind: "tag", file: "=a.jpg", ok: true, images: 2, result: 'a "b"' }]),
      releaseRegisterCsv([{ id: "1", ref: "R-1", kind: "person", t: Date.UTC(2026, 9, 2, 10), name: "Wanjiru, K.", subject: "", clip: "", production: "", signed: true, lat: -1.5, lon: 36.123456 }], () => ["/a/a.jpg"], (p) => p.split("/").pop()!, label),
    ];
    for (const text of texts) expect(papaCells(text)).toEqual(pythonCells(text));
    expect(pythonCells(texts[0]!)[2]![27]).toBe('quote " and, comma\r\nnew line');
  });

  it("the locations list groups by place and sorts by first day", () => {
    const rows = pythonCells(locationsCsv([
      { fileName: "a.jpg", clip: false, captured: "2026:10:02 10:00:00", place: "Dudaz", region: "Kiambu", country: "Kenya", lat: -1.1, lon: 36.8, sensitive: false },
      { fileName: "b.mov", clip: true, captured: "2026:10:03 10:00:00", place: "Dudaz", region: "Kiambu", country: "Kenya", lat: -1.2, lon: 36.9, sensitive: false },
      { fileName: "c.mov", clip: true, captured: "2026:10:01 08:00:00", place: "", region: "", country: "", lat: -1.2, lon: 36.9, sensitive: true },
    ]));
    expect(rows.slice(1)).toEqual([
      ["(no place name)", "", "", "2026-10-01", "2026-10-01", "1", "0", "-1.2", "36.9", "Yes: position rounded or withheld"],
      ["Dudaz", "Kiambu", "Kenya", "2026-10-02", "2026-10-03", "1", "1", "-1.15000", "36.85000", ""],
    ]);
  });

  it("the release register labels kinds and lists the covered files", () => {
    const text = releaseRegisterCsv(
      [{ id: "1", ref: "R-1", kind: "onCamera", t: Date.UTC(2026, 9, 2, 10, 5, 7), name: "-Ann", subject: "Farm", clip: "A001C007", production: "Doc", signed: false, lat: null, lon: null }],
      () => ["/a/A001C007.MOV", "/b/a001c007.mxf"], (p) => p.split("/").pop()!, label);
    expect(text.startsWith("\uFEFF")).toBe(true);
    expect(pythonCells(text)[1]).toEqual(["R-1", "Consent on camera", "'-Ann", "Farm", "No", "2026-10-02 10:05:07 UTC", "", "", "A001C007", "Doc", "2", "A001C007.MOV; a001c007.mxf"]);
  });

  it("the sent-log is a LF CSV without BOM, or pretty JSON by its name", () => {
    const csv = sentLogText("log.csv", "J", {}, [{ at: "t", kind: "tag" }]);
    expect(csv.startsWith("at,kind,file,")).toBe(true);
    expect(csv.endsWith(",,,\n")).toBe(true);
    expect(csv).not.toContain("\r");
    expect(sentLogText("log.JSON", "J", { calls: 1 }, [])).toBe('{\n  "job": "J",\n  "summary": {\n    "calls": 1\n  },\n  "calls": []\n}');
  });
});

describe("ALE", () => {
  it("one file per rate named by its rate text, byte for byte", () => {
    const files = aleFiles(goldenClips());
    expect(files.map((f) => f.name)).toEqual(["29_97fps.ale", "23_976fps.ale", "25fps.ale"]);
    expect(files[0]!.text).toBe([
      "Heading", "FIELD_DELIM\tTABS", "VIDEO_FORMAT\t1080", "AUDIO_FORMAT\t48khz", "FPS\t29.97", "",
      "Column", "Source File\tTracks\tStart\tEnd\tComments\tKeywords\tCamera\tLocation\tLatitude\tLongitude\tCreator\tCopyright\tJob", "",
      "Data", "A001C007.MOV\tVA1A2\t01:00:00;00\t01:00:10;00\tPickers & sorters <cherry>\f at Dudaz's\tcoffee, harvest, Kenya\tSony FX6\tDudaz Estate, Kiambu, Kenya\t-1.157100\t36.835600\t\t\t", "",
    ].join("\r\n"));
    const uhd = files[2]!.text.split("\r\n");
    expect(uhd[2]).toBe("VIDEO_FORMAT\tCUSTOM");
    expect(uhd[10]).toBe("DJI_0001.MP4\tV\t00:00:10:00\t00:00:30:00\t\t\tSony FX6\t\t\t\t\t\t");
    expect(uhd[11]!.split("\t").slice(0, 4)).toEqual(["DJI_0002.MP4", "V", "00:00:00:00", "00:00:05:00"]);
    expect(uhd[12]!.split("\t").slice(0, 4)).toEqual(["ZOOM0001.WAV", "A1A2A3A4A5A6A7A8", "01:00:00:00", "01:00:30:00"]);
  });

  it("cells lose their tabs and line breaks", () => {
    const [f] = aleFiles([clip({ description: " two\tcolumns\r\nand lines " })]);
    expect(f!.text).toContain("\ttwo columns and lines\t");
  });

  it.each([
    [{ audioOnly: true, hasAudio: true, audioChannels: 10 }, "A1A2A3A4A5A6A7A8"],
    [{ audioOnly: false, hasAudio: true, audioChannels: 0 }, "VA1A2"],
    [{ audioOnly: false, hasAudio: false, audioChannels: 0 }, "V"],
    [{ audioOnly: false, hasAudio: true, audioChannels: 1 }, "VA1"],
  ])("tracks of %j: %s", (c, want) => {
    expect(aleTracks(c)).toBe(want);
  });
});

describe("names and the field log", () => {
  it.each([
    ["  Kenya coffee  2026 ", "Kenya_coffee_2026", "Kenya coffee  2026"],
    ["Dudaz v1.2 / final", "Dudaz_v12_final", "Dudaz v1.2  final"],
    ["Ångström", "ngstrm", "ngstrm"],
    ["***", "Mavikord", "Mavikord"],
    ["", "Mavikord", "Mavikord"],
  ])("%j: export base %j, lists name %j", (job, base, list) => {
    expect(exportBase(job)).toBe(base);
    expect(listsName(job)).toBe(list);
  });

  it("shortens a long job reference to names every drive takes, for each list and export", () => {
    const job = `${"Kenya coffee harvest ".repeat(14)}final`;
    expect(job.length).toBeGreaterThan(290);
    const endings = [" locations.csv", " shutterstock.csv", " shoot report.html", " files.csv"].map((e) => listsName(job) + e);
    endings.push(...["shot-log.csv", "resolve-metadata.csv", "avid_23_976fps.ale", "finalcut.fcpxml", "premiere.xml", "releases.csv"]
      .map((e) => `${exportBase(job)}_${e}`));
    for (const n of endings) expect(new TextEncoder().encode(n).length, n).toBeLessThanOrEqual(255);
    expect(listsName(job)).toMatch(/^Kenya coffee harvest Kenya/);
    expect(listsName(job)).not.toMatch(/\s$/);
    expect(exportBase(job)).toMatch(/^Kenya_coffee_harvest_Kenya[A-Za-z_]*[a-z]$/);
  });

  it("lays entries on a clip from 5 s before to 5 s after its end, and on a still 20 s either side", () => {
    const at = 1_000_000;
    const entries = [
      { t: (at - 5) * 1000, kind: "good", text: "" },
      { t: (at + 65) * 1000, kind: "note", text: "boom in shot" },
      { t: (at + 65) * 1000 + 1, kind: "note", text: "too late" },
      { t: (at + 10) * 1000, kind: "card", text: "card A full" },
      { t: (at + 20) * 1000, kind: "sighting", text: "elephant" },
      { t: (at - 21) * 1000, kind: "note", text: "too early for the still" },
    ];
    const marks = fieldLogByFile(entries, [
      { path: "clip", clip: true, utc: at, durationSec: 60 },
      { path: "still", clip: false, utc: at, durationSec: 0 },
      { path: "unplaced", clip: false, utc: null, durationSec: 0 },
    ]);
    expect(marks.get("clip")).toEqual({ good: true, notes: ["Sighting: elephant", "boom in shot"] });
    expect(marks.get("still")).toEqual({ good: true, notes: ["Sighting: elephant"] });
    expect(marks.has("unplaced")).toBe(false);
  });
});

describe("the formula guard, layout by layout", () => {
  const place = (over: Partial<ListFile>): ListFile => ({ fileName: "a.jpg", clip: false, captured: "2026:10:02 10:00:00", place: "", region: "", country: "", lat: -1.5, lon: 36.1, sensitive: false, ...over });
  const release = { id: "1", ref: "@R1", kind: "person", t: 0, name: "+Ann", subject: "", clip: "", production: "", signed: true, lat: null, lon: null };
  it.each([
    ["shot log", () => shotLogCsv([clip({ fileName: "=cmd.MOV" })]), "'=cmd.MOV", true],
    ["release register", () => releaseRegisterCsv([release], () => [], String, label), "'@R1", true],
    ["locations", () => locationsCsv([place({ place: "-Camp" })]), "'-Camp", true],
    ["sent-log", () => sentLogText("l.csv", "J", {}, [{ file: "=a.jpg" }]), "'=a.jpg", true],
    ["Resolve", () => resolveCsv([clip({ fileName: "=cmd.MOV" })]), "=cmd.MOV", false],
    ["Shutterstock", () => shutterstockCsv([{ fileName: "=a.jpg", description: "", keywords: ["k"] }], "", false), "=a.jpg", false],
  ])("%s", (_name, make, cell, guarded) => {
    const cells = pythonCells(make()).flat();
    expect(cells).toContain(cell);
    if (guarded) expect(cells.some((c) => /^[=+@]|^-\D/.test(c))).toBe(false);
  });

  it("numbers stay numbers in a guarded layout", () => {
    const rows = pythonCells(locationsCsv([place({ lat: -1.5, lon: -36.1 })]));
    expect(rows[1]!.slice(7, 9)).toEqual(["-1.50000", "-36.10000"]);
  });
});

describe("small texts", () => {
  it.each([
    [0, "0:00"], [59.6, "1:00"], [61, "1:01"], [3600, "1:00:00"], [3725, "1:02:05"], [-4, "0:00"],
  ])("clockText(%s) is %s", (s, want) => {
    expect(clockText(s)).toBe(want);
  });

  it("joins places, positions, shots and release states as the lists show them", () => {
    const c = clip({ location: "Dudaz", area: "", region: "Kiambu", country: "Kenya", lat: -1.1571234, lon: 36.8 });
    expect(placeText(c)).toBe("Dudaz, Kiambu, Kenya");
    expect(gpsText(c)).toBe("-1.15712, 36.80000");
    expect(gpsText({ lat: 1, lon: null })).toBe("");
    expect(shotListText([{ start: 0, end: 65, text: "wide" }, { start: 3600, end: 3601, text: "hands" }])).toBe("0:00\u20131:05 wide; 1:00:00\u20131:00:01 hands");
    expect(releaseText({ status: "MR-UMR", ids: ["R1", "R2"] })).toBe("Signed: R1, R2");
    expect(releaseText({ status: "PR-LPR", ids: ["P1"] })).toBe("Incomplete: P1");
    expect(releaseText(undefined)).toBe("");
  });
});
