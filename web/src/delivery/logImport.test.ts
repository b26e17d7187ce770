import Papa from "papaparse";
import { describe, expect, it } from "vitest";
import {
  BUILT_IN_MAPPINGS, clipKey, firstFittingMapping, mappingsText, matchLog, parseCsv, readAle, readLog, readLogTable,
  takesTable, withTakes, type LogClip, type LogMapping,
} from "./logImport";

const clips: LogClip[] = [
  { path: "/c/A001C007.MXF", fileName: "A001C007.MXF", reel: "A001", timecode: "10:00:00:00", fps: 25 },
  { path: "/c/A001_C007.MOV", fileName: "A001_C007.MOV", reel: "A002", timecode: "10:00:00:02", fps: 25 },
  { path: "/card1/C0001.MP4", fileName: "C0001.MP4" },
  { path: "/card2/C0001.MP4", fileName: "C0001.MP4" },
  { path: "/c/B001C001.MOV", fileName: "B001C001.MOV", reel: "b001", timecode: "01:00:00;00", fps: 29.97 },
];

const byClip = (fields: LogMapping["fields"] = {}): LogMapping => ({ name: "t", match: "clip", clipColumn: "Clip", fields });

describe("reading logs", () => {
  it("keeps a quoted note with a comma and a doubled quote whole, and drops the BOM", () => {
    const t = readLogTable('\uFEFFClip,Note\r\na001c007,"Boom in, ""twice"""\r\n,\r\n', "slate.csv");
    expect(t.columns).toEqual(["Clip", "Note"]);
    expect(t.rows).toEqual([["a001c007", 'Boom in, "twice"']]);
  });

  it.each([
    ['a,"b\r\nc",d\n', [["a", "b\r\nc", "d"]]],
    ['x"y"z,2\r', [["xyz", "2"]]],
    ["a,b\r\n\r\n , \nc,d", [["a", "b"], ["c", "d"]]],
    ['"unclosed,x', [["unclosed,x"]]],
  ])("parseCsv(%j)", (text, want) => {
    expect(parseCsv(text)).toEqual(want);
  });

  it("agrees with papaparse on well-formed CSV", () => {
    const text = ['Clip,Note,Take', 'A,"x, ""y""",1', 'B,"line\nbreak",2', "C,,3"].join("\r\n");
    expect(parseCsv(text)).toEqual(Papa.parse<string[]>(text).data);
  });

  it("reads tab-separated text when the first line has tabs and no comma", () => {
    expect(readLogTable("Clip\tNote\nA\tx, y\n\n", "s.tsv").rows).toEqual([["A", "x, y"]]);
  });

  it("fails in one sentence without column names", () => {
    expect(() => readLogTable("\n\n", "empty.csv")).toThrow("empty.csv has no column names.");
  });

  it("reads an ALE by its name or its Heading line", () => {
    const ale = "\uFEFFHeading\r\nFIELD_DELIM\tTABS\r\nFPS\t 25 \r\n\r\nColumn\r\nName \tScene\tTake\tCircled\tComments\r\nignored\r\n\r\nData\r\nA001C007\t12\t3\tY\r\n";
    const t = readAle(ale);
    expect(t).toEqual({ columns: ["Name", "Scene", "Take", "Circled", "Comments"], rows: [["A001C007", "12", "3", "Y"]], heading: { FIELD_DELIM: "TABS", FPS: "25" } });
    expect(readLog(ale, "cam.txt")).toEqual(t);
    expect(firstFittingMapping(t, [])?.name).toBe("Mavikord Field camera report (ALE)");
  });

  it("chooses saved mappings before the built-in ones, and only fitting ones", () => {
    const table = { columns: ["Clip", "Scene", "Take", "Circled", "Notes"], rows: [], heading: {} };
    expect(firstFittingMapping(table, [])?.name).toBe(BUILT_IN_MAPPINGS[1]!.name);
    const mine = { ...byClip({ take: "Take" }), name: "MovieSlate" };
    expect(firstFittingMapping(table, [{ ...mine, clipColumn: "Missing" }, mine])?.name).toBe("MovieSlate");
    expect(firstFittingMapping({ ...table, columns: ["X"] }, [])).toBe(null);
  });
});

describe("matching rows to clips", () => {
  it("by name: without extension or capitals, never a name two clips share", () => {
    const table = { columns: ["Clip", "Scene", "Shot", "Circled"], heading: {}, rows: [
      ["a001c007", "12", "b", "Y"], ["A001C007.mov", "12", "wide", ""], ["C0001", "1", "", "y"], ["", "", "", ""], ["A001C0071", "1", "", ""],
    ] };
    const r = matchLog(table, byClip({ scene: "Scene", shot: "Shot", circled: "Circled" }), clips);
    expect([...r.matched]).toEqual([["/c/A001C007.MXF", { scene: "12 wide", circled: false }]]);
    expect(r.unmatched).toEqual([{ row: 3, text: "C0001\t1\t\ty" }, { row: 5, text: "A001C0071\t1\t\t" }]);
  });

  it.each([
    ["A001", "10:00:00:01", "/c/A001C007.MXF"],
    ["a001", "09:59:59:24", "/c/A001C007.MXF"],
    ["A002", "10:00:00:00", null],
    ["B001", "01:00:00;01", "/c/B001C001.MOV"],
    ["", "10:00:00:00", null],
  ])("by roll %j and start %j: %s", (roll, tc, want) => {
    const table = { columns: ["Roll", "TC", "Take"], rows: [[roll, tc, "4"]], heading: {} };
    const r = matchLog(table, { name: "t", match: "tc", tapeColumn: "Roll", tcColumn: "TC", fields: { take: "Take" } }, clips);
    expect([...r.matched.keys()]).toEqual(want ? [want] : []);
  });

  it("gathers scene, take, notes, circled and keywords; a later row adds to and overrides", () => {
    const table = { columns: ["File", "Sc", "Tk", "Desc", "Com", "Good", "Kw"], heading: {}, rows: [
      ["A001C007.WAV", "12", "1", "Wild track", "plane", "circle", "birds; wind,, rain"],
      ["a001c007", "", "2", "", "", "no", ""],
    ] };
    const m: LogMapping = { name: "s", match: "source", sourceColumn: "File", fields: { scene: "Sc", take: "Tk", description: "Desc", comments: "Com", circled: "Good", keywords: "Kw" } };
    expect(matchLog(table, m, clips).matched.get("/c/A001C007.MXF")).toEqual({ scene: "12", take: "2", notes: "Wild track | plane", circled: false, keywords: ["birds", "wind", "rain"] });
  });

  it.each([
    ["Y", true], ["✔", true], ["ok", true], [" GOOD ", true], ["no", false], ["", false],
  ])("circled cell %j is %s", (cell, want) => {
    const table = { columns: ["Clip", "C"], rows: [["A001C007", cell]], heading: {} };
    expect(matchLog(table, byClip({ circled: "C" }), clips).matched.get("/c/A001C007.MXF")?.circled).toBe(want);
  });

  it("clipKey takes the last part of either kind of path", () => {
    expect(clipKey("C:\\card\\A001C007.MXF ")).toBe("a001c007");
    expect(clipKey("/x/y/.hidden")).toBe(".hidden");
  });
});

describe("companion app takes and saved mappings", () => {
  const takes = [
    { dept: "camera" as const, name: "A001C007", circled: true, scene: "12", slate: "4", take: "2", camera: "A", lens: "35mm", note: "focus soft" },
    { dept: "sound" as const, name: "A001C007", circled: false, kind: "wild", tracks: 4, species: "hornbill", take: "9" },
    { dept: "camera" as const, name: " ", circled: false },
  ];

  it("turns takes into the camera report table", () => {
    expect(takesTable(takes, "camera").rows).toEqual([["A001C007", "12/4", "2", "Y", "Camera A, Lens 35mm · focus soft"]]);
    expect(takesTable(takes, "sound").rows).toEqual([["A001C007", "", "9", "", "wild, Tracks 4 · hornbill"]]);
  });

  it("lays takes under imported details and says when nothing changed", () => {
    const imported = { "/c/A001C007.MXF": { scene: "99" } };
    const after = withTakes(imported, takes, clips)!;
    expect(after["/c/A001C007.MXF"]).toEqual({ scene: "99", take: "2", circled: true, notes: "Camera A, Lens 35mm · focus soft" });
    expect(withTakes(after, takes, clips)).toBe(null);
  });

  it("saves mappings sorted by name with one blank of indentation, replacing one of the same name", () => {
    const a = byClip();
    const text = mappingsText([{ ...a, name: "Zoe" }, { ...a, name: "MovieSlate" }], { ...a, name: "Zoe", clipColumn: "New" });
    expect(JSON.parse(text).map((m: LogMapping) => [m.name, m.clipColumn])).toEqual([["MovieSlate", "Clip"], ["Zoe", "New"]]);
    expect(text.split("\n")[1]).toBe(" {");
  });
});
