// Every CSV and ALE layout the page writes, each one text handed whole to the writer. Lists a
// person opens pass their text cells through `textCell`; the machine imports (Resolve,
// Shutterstock, ALE) keep theirs literal, as their readers take them.
import { csvCell, csvLine, csvTable, textCell as t, type Cell } from "./csv";
import {
  endText, folderOf, gpsText, placeText, releaseText, shotListText, startText, utcText, type ExportClip,
} from "./exportClip";
import { flat } from "./flat";
import { hyphenDate } from "../client/dates";
import { baseOf, dropOf, formatTimecode, frameRateText, startFrame } from "./timecode";

const six = (n: number | null) => (n === null ? "" : n.toFixed(6));

export const SHOT_LOG_COLUMNS = [
  "File Name", "Folder", "Camera", "Date and time (camera clock)", "Start TC", "End TC", "Duration", "Frame rate",
  "Resolution", "Latitude", "Longitude", "Country", "Country code", "Region", "Town or area", "Park or location",
  "Keywords", "Description", "Creator", "Copyright", "Credit", "Job", "Rating", "Start time (UTC, corrected)",
  "Speech summary", "Transcript", "Headline", "Field notes", "Reel", "Scene", "Take", "Offload checksum", "Shot list",
  "Model release", "Property release",
];

/** A text cell of a list a person opens: the formula guard, then the CSV rule. */
const personCell = (s: string | null | undefined) => csvCell(t(s));

export function shotLogCsv(clips: readonly ExportClip[]): string {
  // Each row is one template made flat at once: rows held as arrays of cells, or as trees of
  // pieces, until the end were most of the heap and the collector's time (3.5 times
  // JSON.stringify of 5,000 clips). Timecodes, rate, size and position are written here as
  // digits and separators and need no CSV quoting.
  let out = "\uFEFF" + csvLine(SHOT_LOG_COLUMNS) + "\r\n";
  const q = personCell;
  for (const c of clips) {
    const start = c.timecode ? startFrame(c) : 0;
    const base = baseOf(c);
    const drop = dropOf(c);
    const tc = c.timecode ? `${formatTimecode(start, base, drop)},${formatTimecode(start + c.frames, base, drop)}` : ",";
    const size = c.width && c.height ? `${c.width}x${c.height}` : "";
    const line =
      `${q(c.fileName)},${q(folderOf(c.path))},${q(c.camera)},${q(hyphenDate(c.captured))},${tc},${formatTimecode(c.frames, base, false)},` +
      `${frameRateText(c.fpsNum, c.fpsDen)},${size},${six(c.lat)},${six(c.lon)},` +
      `${q(c.country)},${q(c.countryCode)},${q(c.region)},${q(c.area)},${q(c.location)},` +
      `${q(c.keywords.join("; "))},${q(c.description)},${q(c.creator)},${q(c.copyright)},${q(c.credit)},${q(c.job)},` +
      `${c.rating > 0 ? c.rating : ""},${csvCell(c.utc)},${q(c.speechSummary)},${q(c.transcript)},${q(c.headline)},${q(c.notes)},` +
      `${q(c.reel ?? "")},${q(c.scene ?? "")},${q(c.take ?? "")},${q(c.checksum ?? "")},${q(shotListText(c.shots))},` +
      `${q(releaseText(c.releases?.model))},${q(releaseText(c.releases?.property))}\r\n`;
    out += flat(line);
  }
  return out;
}

const resolveKeyword = (k: string) => (k.indexOf(",") < 0 ? k : k.replace(/\s*,\s*/g, " "));

export function resolveCsv(clips: readonly ExportClip[]): string {
  const header = ["File Name", "Clip Directory", "Start TC", "End TC", "Keywords", "Description", "Comments", "Shot"];
  const optional = (["scene", "take", "reel"] as const).filter((k) => clips.some((c) => c[k]));
  const names = { scene: "Scene", take: "Take", reel: "Reel Name" } as const;
  for (const k of optional) header.push(names[k]);
  // Row by row into the text, as the shot log is (Resolve's list of 5,000 clips held as rows
  // of cells took 3 times JSON.stringify of the records).
  let out = csvLine(header) + "\r\n";
  for (const c of clips) {
    let comments = placeText(c);
    const gps = gpsText(c);
    if (gps) comments += (comments ? ". GPS " : "GPS ") + gps;
    if (c.copyright) comments += (comments ? ". " : "") + c.copyright;
    const shots = shotListText(c.shots);
    if (shots) comments += (comments ? ". Shots: " : "Shots: ") + shots;
    let keywords = "";
    for (let k = 0; k < c.keywords.length; k++) keywords += (k ? "," : "") + resolveKeyword(c.keywords[k]!);
    const tc = c.timecode ? `${startText(c)},${endText(c)}` : ",";
    let line =
      `${csvCell(c.fileName)},${csvCell(folderOf(c.path))},${tc},${csvCell(keywords)},${csvCell(c.description)},` +
      `${csvCell(comments)},${csvCell(c.location || c.area)}`;
    for (const k of optional) line += "," + csvCell(c[k] ?? "");
    out += flat(line + "\r\n");
  }
  return out;
}

export const ALE_COLUMNS = [
  "Source File", "Tracks", "Start", "End", "Comments", "Keywords", "Camera", "Location", "Latitude", "Longitude",
  "Creator", "Copyright", "Job",
];

/** "V" then "A1"…"An" (at most 8; 2 when the count is unknown); no "V" for sound alone. */
export function aleTracks(c: Pick<ExportClip, "audioOnly" | "hasAudio" | "audioChannels">): string {
  let out = c.audioOnly ? "" : "V";
  if (c.hasAudio || c.audioOnly) {
    const n = Math.min(8, c.audioChannels > 0 ? c.audioChannels : 2);
    for (let i = 1; i <= n; i++) out += `A${i}`;
  }
  return out;
}

const ALE_BREAKS = /[\t\r\n]+/g;
const aleCell = (s: string) => s.replace(ALE_BREAKS, " ").trim();

export interface TextFile {
  name: string;
  text: string;
}

/** One ALE per frame rate, in order of the rate's first clip; names "<rate with _>fps.ale". */
export function aleFiles(clips: readonly ExportClip[]): TextFile[] {
  const groups = new Map<string, ExportClip[]>();
  for (const c of clips) {
    const rate = frameRateText(c.fpsNum, c.fpsDen);
    let g = groups.get(rate);
    if (!g) groups.set(rate, (g = []));
    g.push(c);
  }
  const out: TextFile[] = [];
  for (const [rate, group] of groups) {
    let text =
      `Heading\r\nFIELD_DELIM\tTABS\r\nVIDEO_FORMAT\t${group.some((c) => c.height > 1080) ? "CUSTOM" : "1080"}\r\n` +
      `AUDIO_FORMAT\t48khz\r\nFPS\t${rate}\r\n\r\nColumn\r\n${ALE_COLUMNS.join("\t")}\r\n\r\nData\r\n`;
    // Each clip's line joined from its cells as it is written (one new string, no pieces left
    // for the collector); timecodes, tracks and positions hold no TAB or line break to clean.
    for (const c of group) {
      const start = startFrame(c);
      const base = baseOf(c);
      const drop = dropOf(c);
      text += [
        aleCell(c.fileName), aleTracks(c), formatTimecode(start, base, drop), formatTimecode(start + c.frames, base, drop),
        aleCell(c.description), aleCell(c.keywords.join(", ")), aleCell(c.camera), aleCell(placeText(c)), six(c.lat), six(c.lon),
        aleCell(c.creator), aleCell(c.copyright), aleCell(c.job),
      ].join("\t") + "\r\n";
    }
    out.push({ name: `${rate.replace(".", "_")}fps.ale`, text });
  }
  return out;
}

// --- release register ---

export const RELEASE_COLUMNS = [
  "Ref", "Kind", "Name", "Location or property", "Signed", "Signed at", "Latitude", "Longitude", "On-camera clip",
  "Production", "Files covered", "File names",
];

/** A release as the companion app's day files bring it; `t` is the signing time in ms. */
export interface RegisterRelease {
  id?: string;
  ref: string;
  kind: string;
  t: number;
  name: string;
  subject: string;
  clip: string;
  production: string;
  signed: boolean;
  lat: number | null;
  lon: number | null;
}

const five = (n: number | null | undefined) => (typeof n === "number" && Number.isFinite(n) ? n.toFixed(5) : "");

export function releaseRegisterCsv(
  releases: readonly RegisterRelease[], covered: (r: RegisterRelease) => string[], nameOf: (path: string) => string,
  kindLabel: (kind: string) => string,
): string {
  const rows = releases.map((r): Cell[] => {
    const paths = covered(r);
    return [
      t(r.ref), kindLabel(r.kind), t(r.name), t(r.subject), r.signed ? "Yes" : "No",
      Number.isFinite(r.t) ? utcText(r.t / 1000) : "", five(r.lat), five(r.lon), t(r.clip), t(r.production),
      paths.length, t(paths.map(nameOf).join("; ")),
    ];
  });
  return csvTable(RELEASE_COLUMNS, rows);
}

// --- locations and Shutterstock (stills and clips) ---

export interface ListFile {
  fileName: string;
  clip: boolean;
  captured: string | null;
  place: string;
  region: string;
  country: string;
  lat: number | null;
  lon: number | null;
  sensitive: boolean;
}

export const LOCATION_COLUMNS = [
  "Place", "Region", "Country", "First filmed", "Last filmed", "Clips", "Stills", "Latitude", "Longitude", "Sensitive",
];

const dateOf = (captured: string | null) => {
  const m = /^(\d{4})[:\-](\d{2})[:\-](\d{2})/.exec(captured ?? "");
  return m ? `${m[1]}-${m[2]}-${m[3]}` : "";
};

export function locationsCsv(files: readonly ListFile[]): string {
  const groups = new Map<string, { place: string; region: string; country: string; files: ListFile[] }>();
  for (const f of files) {
    const place = f.place || "(no place name)";
    const key = JSON.stringify([place, f.region, f.country]);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { place, region: f.region, country: f.country, files: [] }));
    g.files.push(f);
  }
  const rows = [...groups.values()].map((g) => {
    const days = g.files.map((f) => dateOf(f.captured)).filter((d) => d).sort();
    const placed = g.files.filter((f) => f.lat !== null && f.lon !== null);
    const sensitive = g.files.some((f) => f.sensitive);
    const digits = sensitive ? 1 : 5;
    const mean = (k: "lat" | "lon") =>
      placed.length ? (placed.reduce((a, f) => a + f[k]!, 0) / placed.length).toFixed(digits) : "";
    return {
      first: days[0] ?? "",
      place: g.place,
      row: [
        t(g.place), t(g.region), t(g.country), days[0] ?? "", days[days.length - 1] ?? "",
        g.files.filter((f) => f.clip).length, g.files.filter((f) => !f.clip).length, mean("lat"), mean("lon"),
        sensitive ? "Yes: position rounded or withheld" : "",
      ] as Cell[],
    };
  });
  rows.sort((a, b) => (a.first < b.first ? -1 : a.first > b.first ? 1 : a.place < b.place ? -1 : a.place > b.place ? 1 : 0));
  return csvTable(LOCATION_COLUMNS, rows.map((r) => r.row));
}

export interface StockFile {
  fileName: string;
  description: string;
  keywords: string[];
}

export function shutterstockCsv(files: readonly StockFile[], categories: string, editorial: boolean): string {
  const rows = files
    .filter((f) => f.keywords.length)
    .map((f): Cell[] => [f.fileName, f.description, f.keywords.join(","), categories, "No", "No", editorial ? "Yes" : "No"]);
  return csvTable(["Filename", "Description", "Keywords", "Categories", "Illustration", "Mature Content", "Editorial"], rows, false);
}

// --- the log of what left the computer ---

export const SENT_LOG_COLUMNS = [
  "at", "kind", "file", "model", "endpoint", "images", "maxPx", "audioMin", "position", "placeSent", "timeSent",
  "speechSent", "promptVersion", "promptTokens", "candidatesTokens", "totalTokens", "ok", "result", "tier", "confidential",
];

/** With a ".json" name the pretty JSON {job, summary, calls}; else a CSV with LF ends and no BOM. */
export function sentLogText(fileName: string, job: string, summary: unknown, calls: readonly Record<string, unknown>[]): string {
  if (/\.json$/i.test(fileName)) return JSON.stringify({ job, summary, calls }, null, 2);
  const rows = calls.map((c) =>
    SENT_LOG_COLUMNS.map((k) => {
      const v = c[k];
      if (v === null || v === undefined) return "";
      return typeof v === "string" ? t(v) : String(v);
    }),
  );
  return csvTable(SENT_LOG_COLUMNS, rows, false, "\n");
}
