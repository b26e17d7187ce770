// The shoot report as one self-contained HTML text: header with totals and tallies, a section per
// day, contact sheets with inline thumbnails, and a JSON summary for other programs.
import { TIDE_CITATION } from "../tides/citation";
import { plural } from "../../client/plural";

export interface ReportFile {
  fileName: string;
  camera: string;
  time: string;
  kind: "clip" | "still";
  length?: string;
  caption: string;
  keywords: string[];
  rating: number;
  approved: boolean;
  place: string;
  by: string;
  seconds?: number;
  tech?: string;
  card: string;
  offloaded: boolean;
  thumb?: string;
  /** The file names no camera and neither does its card: counted apart from the cameras, never as one. */
  unnamed?: boolean;
  /** The files the row stands for: a raw shown with the JPEG the camera wrote beside it is two,
   * as the job counts them. */
  files?: number;
}

/** The files a row counts for. */
const filesIn = (f: ReportFile) => f.files ?? 1;
const sumFiles = (files: ReportFile[]) => files.reduce((n, f) => n + filesIn(f), 0);

export interface ReportDay {
  day: string;
  files: ReportFile[];
  light?: string;
  spot?: string;
  tides?: string;
  travel?: string;
  positions?: string[];
  fieldLog?: string[];
}

export interface ReportBrand { logo?: string; name?: string; accent?: string; theme?: "light" | "dark" }

export interface ReportSummaryDay {
  day: string; files: number; clips: number; stills: number; seconds: number; cameras: string[]; offloaded: number;
  onTrack: number; fieldLog: number; trackFiles: number; track?: { points: number; start: string; end: string };
}

export interface ReportSummary { v: 1; app: "Mavikord"; version: string; generated: string; days: ReportSummaryDay[] }

export interface ReportInput {
  title: string;
  client: string;
  credit: string;
  generated: string;
  days: ReportDay[];
  perDay: number;
  roles: Record<string, string>;
  shotList?: string[];
  brand?: ReportBrand;
  summary?: ReportSummary;
  /** Keywords or captions a tagger suggested were approved and saved into the files: only then
   * does the footer say they were suggested by AI. */
  aiSaved?: boolean;
}

const ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/** Text from the job made safe inside HTML text and attribute values. */
export function htmlText(text: unknown): string {
  // Characters beyond Latin-1 go in as character references: they read the same, and the page
  // stays a one-byte string, half the memory of a page of 1,500 thumbnails.
  return String(text ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]).replace(/[^\x00-\xff]/gu, (c) => `&#${c.codePointAt(0)};`);
}

/** "Saturday, 7 March 2026" in the computer's language; the text as it is when it is not a date. */
export function reportDate(day: string, locale?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  if (d.getDate() !== Number(m[3])) return day;
  return d.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
}

/** "45s", "12m", "1h 05m". */
export function reportDuration(seconds: number): string {
  const s = Math.round(seconds);
  if (s < 60) return `${s}s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}h ${String(m).padStart(2, "0")}m` : `${m}m`;
}

export interface Tally { name: string; clips: number; seconds: number; stills: number; days: number }

export const NOT_CREDITED = "Not credited";

/** Per key: clips, clip seconds, stills and distinct days; most recorded first. */
export function tallyBy(days: ReportDay[], key: (f: ReportFile) => string): Tally[] {
  const rows = new Map<string, Tally & { dayset: Set<string> }>();
  for (const d of days) {
    for (const f of d.files) {
      const name = key(f) || NOT_CREDITED;
      let r = rows.get(name);
      if (!r) rows.set(name, (r = { name, clips: 0, seconds: 0, stills: 0, days: 0, dayset: new Set() }));
      if (f.kind === "clip") { r.clips++; r.seconds += f.seconds ?? 0; } else r.stills += filesIn(f);
      if (d.day !== "No date") r.dayset.add(d.day);
    }
  }
  return [...rows.values()]
    .map(({ dayset, ...r }) => ({ ...r, days: dayset.size }))
    .sort((a, b) => b.seconds - a.seconds || b.stills - a.stills || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

/** Non-empty keys with their counts, most first, then by key. */
export function countBy<T>(items: T[], key: (x: T) => string): [string, number][] {
  const n = new Map<string, number>();
  for (const x of items) {
    const k = key(x);
    if (k) n.set(k, (n.get(k) ?? 0) + 1);
  }
  return [...n.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

/** At most n files for a sheet: best rated, approved, earliest; shown again in time order. */
export function pickShown(files: ReportFile[], n: number): ReportFile[] {
  if (files.length <= n) return files;
  const order = new Map(files.map((f, i) => [f, i]));
  const best = [...files].sort((a, b) => b.rating - a.rating || Number(b.approved) - Number(a.approved) || order.get(a)! - order.get(b)!);
  return best.slice(0, n).sort((a, b) => order.get(a)! - order.get(b)!);
}

const LOGO_MAX = 500 * 1024;

/** A logo the report may carry: a base64 PNG, JPEG or SVG data URI of at most 500 KB decoded. */
export function usableLogo(logo: string | undefined): string | null {
  if (!logo) return null;
  const m = /^data:image\/(png|jpeg|svg\+xml);base64,([A-Za-z0-9+/]*={0,2})$/.exec(logo);
  if (!m) return null;
  return Math.floor((m[2].length * 3) / 4) <= LOGO_MAX ? logo : null;
}


function styleSheet(accent: string, dark: boolean): string {
  return `:root{--ink:#141b24;--muted:#5b6676;--rule:#d5dbe3;--paper:#fbfcfd;--accent:${accent};--img:#e6e9e6}
${dark ? `:root{--ink:#e8edf3;--muted:#9aa6b5;--rule:#2c3a4a;--paper:#121921;--img:#1d2733}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
` : ""}*{box-sizing:border-box}
body{margin:0;font:14px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:var(--ink);background:var(--paper)}
main{max-width:1200px;margin:0 auto;padding:32px 24px 64px}
h1{font-size:30px;margin:0 0 4px}h2{font-size:20px;margin:0 0 4px}
header{border-bottom:2px solid var(--ink);padding-bottom:16px;margin-bottom:24px}
.meta,.note{color:var(--muted)}
.summary{display:flex;flex-wrap:wrap;gap:6px 18px;margin:8px 0}
.brand{display:flex;align-items:center;gap:12px;margin-bottom:12px}
.brand img{max-height:56px;max-width:220px}
.tallies{display:grid;grid-template-columns:repeat(auto-fill,minmax(320px,1fr));gap:16px;margin-top:12px}
.tallies table{border-collapse:collapse;font-size:13px;width:100%}
.tallies th,.tallies td{border-bottom:1px solid var(--rule);padding:3px 6px;text-align:left}
.tallies td.n,.tallies th.n{text-align:right;font-variant-numeric:tabular-nums}
.tallies tbody.apart td{color:var(--muted);font-style:italic;border-top:2px solid var(--rule)}
.day{border-top:1px solid var(--rule);padding-top:20px;margin-top:28px}
.day+.day{break-before:page}
.day p{margin:4px 0}
.fieldlog ul{columns:2}
.sheet{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:14px;margin-top:12px}
figure{margin:0;break-inside:avoid}
figure img,figure .none{width:100%;aspect-ratio:3/2;object-fit:cover;border-radius:4px;background:var(--img);display:block}
figure .none{display:flex;align-items:center;justify-content:center;color:var(--muted)}
figcaption{font-size:12px;margin-top:4px}
.place{color:var(--accent)}
.tech{font-size:11px;color:var(--muted);font-variant-numeric:tabular-nums}
.stars{color:#c18c0f}
footer{border-top:1px solid var(--rule);margin-top:32px;padding-top:12px;color:var(--muted);font-size:12px}
@media print{
${dark ? "" : ":root{--paper:#fff}\n"}main{padding:0;max-width:none}
.sheet{grid-template-columns:repeat(4,1fr)}
}`;
}

const num = (n: number) => n.toLocaleString();

/** The files that name no camera, said as the job's overview says them: "3 clips with no camera named". */
export function noCameraNamed(files: ReportFile[]): string {
  const clips = files.filter((f) => f.kind === "clip").length;
  const stills = sumFiles(files) - clips;
  const parts = [stills ? plural(stills, "still") : "", clips ? plural(clips, "clip") : ""].filter(Boolean);
  return `${parts.join(" and ")} with no camera named`;
}

/** The per-camera counts, and after them, apart, the files that name none. */
function cameraCounts(files: ReportFile[], each: (camera: string, n: number) => string, join: string): string {
  const named = countBy(files.filter((f) => !f.unnamed).flatMap((f) => Array<ReportFile>(filesIn(f)).fill(f)), (f) => f.camera)
    .map(([c, n]) => each(c, n)).join(join);
  const apart = files.filter((f) => f.unnamed);
  return apart.length ? `${named}${named ? "; " : ""}${htmlText(noCameraNamed(apart))}` : named;
}

function tallyRow(r: Tally, label: string): string {
  return `<tr><td>${htmlText(label)}</td><td class="n">${r.days}</td><td class="n">${r.clips ? num(r.clips) : ""}</td>` +
    `<td class="n">${r.clips ? reportDuration(r.seconds) : ""}</td><td class="n">${r.stills ? num(r.stills) : ""}</td></tr>`;
}

/** A tally; `apart`, when given, is a row below the others, set off from them (the files that name no camera). */
function tallyTable(title: string, first: string, rows: Tally[], label: (name: string) => string, apart?: { row: Tally; label: string }): string {
  const body = rows.map((r) => tallyRow(r, label(r.name))).join("");
  return `<div><h3>${title}</h3><table><thead><tr><th>${first}</th><th class="n">Days</th><th class="n">Clips</th><th class="n">Recorded</th><th class="n">Stills</th></tr></thead><tbody>${body}</tbody>` +
    `${apart ? `<tbody class="apart">${tallyRow(apart.row, apart.label)}</tbody>` : ""}</table></div>`;
}

/** "By camera": a row per camera, then the files that name none, apart and not as a camera. */
function cameraTally(days: ReportDay[]): string {
  const named = days.map((d) => ({ ...d, files: d.files.filter((f) => !f.unnamed) }));
  const unnamed = days.map((d) => ({ ...d, files: d.files.filter((f) => f.unnamed) }));
  const apart = tallyBy(unnamed, () => "apart")[0];
  return tallyTable("By camera", "Camera", tallyBy(named, (f) => f.camera), (n) => n, apart && { row: apart, label: "With no camera named" });
}


// The thumbnails are most of the page: each is pushed as it is, and the page is joined once, so
// they are copied one time (composing 1,500 files went from 7.5x to about 1x one join of them).
function figure(f: ReportFile, o: string[]): void {
  // Inside the quoted attribute only a double quote could end it (a full base64 check took
  // longer than the whole page's join); a thumbnail with one is left out.
  if (f.thumb && f.thumb.indexOf('"') < 0) o.push(`<figure><img src="data:image/jpeg;base64,`, f.thumb, `" alt="" loading="lazy" decoding="async">`);
  else o.push(`<figure><div class="none">No preview</div>`);
  const line = [htmlText(f.time) + (f.kind === "clip" && f.length ? ` · ${htmlText(f.length)}` : "")];
  if (f.rating > 0) line.push(`<span class="stars">${"&#9733;".repeat(Math.min(5, Math.round(f.rating)))}</span>`);
  const tech = [f.tech ?? "", f.offloaded ? "\u2713 offload" : ""].filter(Boolean).join(" · ");
  o.push(`<figcaption><b>${htmlText(f.fileName)}</b><br>${line.filter(Boolean).join(" ")}` +
    (f.place ? `<br><span class="place">${htmlText(f.place)}</span>` : "") +
    (tech ? `<br><span class="tech">${htmlText(tech)}</span>` : "") +
    (f.caption ? `<br>${htmlText(f.caption)}` : "") + `</figcaption></figure>`);
}

function daySection(d: ReportDay, perDay: number, out: string[]): void {
  const files = d.files;
  const cams = cameraCounts(files, (c, n) => ` · ${htmlText(c)} ${num(n)}`, "");
  out.push(`<section class="day"><h2>${htmlText(reportDate(d.day))}</h2>`);
  out.push(`<p class="meta">${plural(sumFiles(files), "file")}${cams.startsWith(" · ") || !cams ? cams : ` · ${cams}`}</p>`);
  const clips = files.filter((f) => f.kind === "clip");
  const stills = sumFiles(files) - clips.length;
  const seconds = clips.reduce((n, f) => n + (f.seconds ?? 0), 0);
  const offloaded = files.filter((f) => f.offloaded).length;
  const recorded = [
    clips.length ? `${plural(clips.length, "clip")}, ${reportDuration(seconds)}` : "",
    stills ? plural(stills, "still") : "",
    offloaded ? `${offloaded === files.length ? "all" : num(offloaded)} in the offload checksum records` : "",
  ].filter(Boolean);
  if (recorded.length) out.push(`<p><b>Recorded:</b> ${recorded.join(" · ")}</p>`);
  const cards = countBy(files, (f) => f.card);
  if (cards.length > 1 || (cards.length === 1 && cards[0][1] < files.length)) {
    out.push(`<p><b>Cards:</b> ${cards.map(([c, n]) => `${htmlText(c)} ${num(n)}`).join(" · ")}</p>`);
  }
  const people = countBy(files, (f) => f.by);
  if (people.length > 1 || (people.length === 1 && files.some((f) => f.kind === "clip" && f.by))) {
    const parts = people.map(([who]) => {
      const mine = files.filter((f) => f.by === who);
      const mc = mine.filter((f) => f.kind === "clip");
      const ms = mine.length - mc.length;
      const bits = [mc.length ? `${reportDuration(mc.reduce((n, f) => n + (f.seconds ?? 0), 0))} in ${plural(mc.length, "clip")}` : "", ms ? plural(ms, "still") : ""];
      return `${htmlText(who)}: ${bits.filter(Boolean).join(", ")}`;
    });
    out.push(`<p><b>By:</b> ${parts.join(" · ")}</p>`);
  }
  if (d.light) out.push(`<p><b>${d.spot ? `Light at ${htmlText(d.spot)}:` : "Light:"}</b> ${htmlText(d.light)}</p>`);
  if (d.tides) out.push(`<p><b>Tides:</b> ${htmlText(d.tides)}</p>`);
  if (d.travel) out.push(`<p><b>Travelled:</b> ${htmlText(d.travel)}</p>`);
  if (d.positions?.length) {
    out.push(`<details open><summary>Positions from a colleague's track (${d.positions.length})</summary><ul>${d.positions.map((p) => `<li>${htmlText(p)}</li>`).join("")}</ul></details>`);
  }
  if (d.fieldLog?.length) {
    out.push(`<details class="fieldlog"><summary>Field log (${d.fieldLog.length})</summary><ul>${d.fieldLog.map((p) => `<li>${htmlText(p)}</li>`).join("")}</ul></details>`);
  }
  const places = countBy(files, (f) => f.place).slice(0, 12);
  if (places.length) out.push(`<p><b>Places:</b> ${places.map(([p, n]) => `${htmlText(p)} (${num(n)})`).join(", ")}</p>`);
  const words = countBy(files.flatMap((f) => f.keywords.map((k) => k.toLowerCase())), (k) => k).slice(0, 20);
  if (words.length) out.push(`<p><b>Most used keywords:</b> ${words.map(([k, n]) => `${htmlText(k)} (${num(n)})`).join(", ")}</p>`);
  const shown = pickShown(files, perDay);
  // Counted as the day's head counts them: a raw shown with its JPEG is two files.
  out.push(shown.length < files.length
    ? `<p class="note">Showing ${num(sumFiles(shown))} of ${num(sumFiles(files))}: starred and approved first.</p>`
    : `<p class="note">All ${plural(sumFiles(files), "file")}, in the order they were shot.</p>`);
  out.push(`<div class="sheet">`);
  for (const f of shown) figure(f, out);
  out.push(`</div></section>`);
}

/** JSON inside a script element: nothing in it can close the element or start markup. */
export function scriptJson(value: unknown): string {
  return JSON.stringify(value).replace(/</g, "\\u003c").replace(/>/g, "\\u003e").replace(/&/g, "\\u0026")
    .replace(/[^\x00-\xff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

/** The whole page. */
export function composeReport(input: ReportInput): string {
  const brand = input.brand;
  const accent = brand?.accent && /^#[0-9a-fA-F]{6}$/.test(brand.accent) ? brand.accent : "#1f6fd1";
  const dark = brand?.theme === "dark";
  const days = [...input.days.filter((d) => d.day !== "No date"), ...input.days.filter((d) => d.day === "No date")];
  const dated = days.filter((d) => d.day !== "No date");
  const all = days.flatMap((d) => d.files);
  const clips = all.filter((f) => f.kind === "clip");
  const seconds = clips.reduce((n, f) => n + (f.seconds ?? 0), 0);
  const parts: string[] = [];
  parts.push(`<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">`);
  parts.push(`<title>${htmlText(input.title)} &#183; shoot report</title><style>${styleSheet(accent, dark)}</style></head><body><main>`);
  parts.push("<header>");
  const logo = usableLogo(brand?.logo);
  if (logo || brand?.name) {
    parts.push(`<div class="brand">${logo ? `<img src="${htmlText(logo)}" alt="${htmlText(brand?.name ?? "")}">` : ""}${brand?.name ? `<b>${htmlText(brand.name)}</b>` : ""}</div>`);
  }
  parts.push(`<h1>${htmlText(input.title)}</h1>`);
  const range = dated.length ? reportDate(dated[0].day) + (dated.length > 1 ? ` \u2013 ${reportDate(dated[dated.length - 1].day)}` : "") : "";
  const meta = [input.client, range, input.credit].filter(Boolean).map(htmlText);
  if (meta.length) parts.push(`<p class="meta">${meta.join(" · ")}</p>`);
  const summary = [`<span><b>${num(sumFiles(all))} files</b> (${num(sumFiles(all) - clips.length)} stills, ${num(clips.length)} clips)</span>`];
  if (dated.length) summary.push(`<span>${plural(dated.length, "day")}</span>`);
  if (seconds > 0) summary.push(`<span>${reportDuration(seconds)} of video recorded</span>`);
  const cams = cameraCounts(all, (c, n) => `${htmlText(c)}: ${num(n)}`, " · ");
  if (cams) summary.push(`<span>${cams}</span>`);
  parts.push(`<div class="summary">${summary.join("")}</div>`);
  parts.push(`<div class="tallies">${tallyTable("By crew member", "Who", tallyBy(days, (f) => f.by), (n) => (input.roles[n] ? `${n}, ${input.roles[n]}` : n))}` +
    `${cameraTally(days)}</div>`);
  if (input.shotList?.length) {
    const done = input.shotList.filter((s) => s.startsWith("✓")).length;
    parts.push(`<details open><summary>Shot list (${done} of ${input.shotList.length} shot)</summary><ul>${input.shotList.map((s) => `<li>${htmlText(s)}</li>`).join("")}</ul></details>`);
  }
  parts.push("</header>");
  for (const d of days) daySection(d, input.perDay, parts);
  const footer = [
    brand?.name ? `Prepared by ${htmlText(brand.name)}. ` : "",
    `Made with Mavikord on ${htmlText(input.generated)}. Times are camera-clock times; sun, moon and tide times are local time at each day's main location, for a flat horizon.`,
    days.some((d) => d.tides) ? ` Tide times from TICON-4 tide gauge constants (${htmlText(TIDE_CITATION)}); heights relative to mean sea level, for the record only and not for navigation.` : "",
    input.aiSaved ? " Keywords and captions were suggested by AI and reviewed." : "",
  ];
  parts.push(`<footer>${footer.join("")}</footer></main>`);
  if (input.summary) parts.push(`<script type="application/json" id="mavikord-summary">${scriptJson(input.summary)}</script>\n`);
  parts.push("</body></html>\n");
  return parts.join("");
}
