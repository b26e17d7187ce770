// What a companion-app day file brings into the job besides its track: releases, camera and
// sound takes, camera handovers and "I'm with…" notes, and named places. The file comes from a
// phone or a crew member, so every field is read as untrusted text; nothing here ever fails.
import type { RegisterRelease } from "../delivery/layouts";
import type { LogEntry, WaypointPlace } from "../delivery/readers/gpx";
import { isoMs } from "../delivery/readers/isoTime";
import type { NamedPlace } from "./places/named";
import { mergeWaypointPlaces, type WaypointMerge } from "./places/waypoints";
import { plural } from "../client/plural";

const local = (el: Element) => el.localName;
const inside = (root: Element | Document, name: string): Element[] =>
  [...root.getElementsByTagName("*")].filter((e) => local(e) === name);
const first = (root: Element, name: string) => inside(root, name)[0];
const childOf = (el: Element, name: string) => [...el.children].find((c) => local(c) === name);
const text = (el: Element | undefined) => (el?.textContent ?? "").trim();

function parse(xml: string): Document | null {
  const doc = new DOMParser().parseFromString(xml, "application/xml");
  return doc.getElementsByTagName("parsererror").length ? null : doc;
}

const typeOf = (wpt: Element) => text(childOf(wpt, "type"));
const timeOf = (wpt: Element) => isoMs(text(childOf(wpt, "time")));

export const RELEASE_KINDS = ["person", "minor", "location", "property", "onCamera"] as const;

/** A release as a day file brings it: always with its id. */
export type FieldRelease = RegisterRelease & { id: string };

/** A release's position, withheld when missing, marked as no position, not finite or at 0, 0. */
function releasePosition(wpt: Element): { lat: number | null; lon: number | null } {
  const la = wpt.getAttribute("lat");
  const lo = wpt.getAttribute("lon");
  const lat = Number(la);
  const lon = Number(lo);
  const hidden = inside(wpt, "noposition").some((e) => text(e) === "true");
  if (la === null || lo === null || hidden || !Number.isFinite(lat) || !Number.isFinite(lon) || (lat === 0 && lon === 0)) return { lat: null, lon: null };
  return { lat, lon };
}

export function readDayReleases(xml: string): FieldRelease[] {
  const doc = parse(xml);
  if (!doc) return [];
  const out: FieldRelease[] = [];
  for (const w of inside(doc, "wpt")) {
    const type = typeOf(w);
    if (!type.startsWith("mavikord-log:release-")) continue;
    const kind = text(first(w, "kind")) || type.slice("mavikord-log:release-".length);
    const id = text(first(w, "id"));
    const t = timeOf(w);
    if (!id || !(RELEASE_KINDS as readonly string[]).includes(kind) || !Number.isFinite(t)) continue;
    const person = text(first(w, "person"));
    const place = kind === "location" || kind === "property";
    out.push({
      id, ref: text(first(w, "ref")) || `R-${id.replace(/-/g, "").slice(0, 8).toUpperCase()}`, kind, t,
      name: person || (place ? "" : text(childOf(w, "name"))),
      subject: text(first(w, "subject")), clip: text(first(w, "clip")), production: text(first(w, "production")),
      signed: text(first(w, "signed")) === "true", ...releasePosition(w),
    });
  }
  return out.sort((a, b) => a.t - b.t);
}

export interface FieldTake {
  id: string;
  dept: "camera" | "sound";
  t: number;
  name: string;
  circled: boolean;
  end?: number;
  [field: string]: unknown;
}

const TAKE_FIELDS = ["reel", "scene", "slate", "take", "camera", "lens", "kind", "species", "tracks", "note"];

export function readDayTakes(xml: string): FieldTake[] {
  const doc = parse(xml);
  if (!doc) return [];
  const out: FieldTake[] = [];
  for (const w of inside(doc, "wpt")) {
    const type = typeOf(w);
    if (type !== "mavikord-log:take-camera" && type !== "mavikord-log:take-sound") continue;
    const take = inside(w, "extensions").map((x) => childOf(x, "take")).find((x) => x !== undefined);
    if (!take) continue;
    const id = text(childOf(take, "id"));
    const t = timeOf(w);
    if (!id || !Number.isFinite(t)) continue;
    const dept = type === "mavikord-log:take-camera" ? "camera" : "sound";
    const row: FieldTake = { id, dept, t, name: text(childOf(take, dept === "camera" ? "clip" : "file")), circled: text(childOf(take, "circled")) === "true" };
    const end = isoMs(text(childOf(take, "end")));
    if (Number.isFinite(end)) row.end = end;
    for (const k of TAKE_FIELDS) {
      const v = text(childOf(take, k));
      if (v) row[k] = v;
    }
    out.push(row);
  }
  return out.sort((a, b) => a.t - b.t);
}

export const CUSTODY_STATES = ["inCamera", "full", "withDIT", "offloaded", "verified", "safeToFormat", "formatted"];

export interface CardCustody {
  id: string;
  label: string;
  state: string;
  t: number;
  camera?: string;
  who?: string;
  note?: string;
}

export function readDayCustody(xml: string): CardCustody[] {
  const doc = parse(xml);
  if (!doc) return [];
  const out: CardCustody[] = [];
  for (const w of inside(doc, "wpt")) {
    const c = first(w, "custody");
    if (typeOf(w) !== "mavikord-log:card" || !c) continue;
    const id = text(childOf(c, "id"));
    const label = text(childOf(c, "label"));
    const state = text(childOf(c, "state"));
    const t = timeOf(w);
    if (!id || !label || !CUSTODY_STATES.includes(state) || !Number.isFinite(t)) continue;
    const row: CardCustody = { id, label, state, t };
    for (const k of ["camera", "who", "note"] as const) {
      const v = text(childOf(c, k));
      if (v) row[k] = v;
    }
    out.push(row);
  }
  return out.sort((a, b) => a.t - b.t);
}

export type KitNote = { t: number; kind: "handover"; kit: string; to: string } | { t: number; kind: "with"; who: string };

// The notes are read word by word rather than by a pattern with two open-ended parts: such a
// pattern retries every split of a long note, and a 160 KB note took half a minute. A note's
// parts stay on one line; the blanks between them may break it.
const LINE_BREAK = /[\n\r\u2028\u2029]/;
const lastBreak = (text: string) =>
  Math.max(text.lastIndexOf("\n"), text.lastIndexOf("\r"), text.lastIndexOf("\u2028"), text.lastIndexOf("\u2029"));

/** Kit and person of "handover: <kit> to <person>": the first "to" that leaves each part on one line. */
function handoverOf(note: string): { kit: string; to: string } | null {
  const head = /^\s*handover:/i.exec(note);
  if (!head) return null;
  const rest = note.slice(head[0].length);
  const words = [...rest.matchAll(/\S+/g)].map((m) => ({ at: m.index, end: m.index + m[0].length, isTo: m[0].toLowerCase() === "to" }));
  const firstBreakAt = rest.search(LINE_BREAK);
  const lastBreakAt = lastBreak(rest);
  for (let j = 1; j + 1 < words.length; j++) {
    if (firstBreakAt >= 0 && firstBreakAt < words[j - 1].end) return null; // the kit would run over a line
    if (words[j].isTo && lastBreakAt < words[j + 1].at) {
      return { kit: rest.slice(words[0].at, words[j - 1].end), to: rest.slice(words[j + 1].at, words[words.length - 1].end) };
    }
  }
  return null;
}

function withOf(note: string): string | null {
  const head = /^\s*with:/i.exec(note);
  const who = head ? note.slice(head[0].length).trim() : "";
  return who && !LINE_BREAK.test(who) ? who : null;
}

/** The day's camera handovers and "I'm with…" notes, in Unix seconds, by time. */
export function kitNotesOf(logs: Pick<LogEntry, "t" | "text">[], custody: CardCustody[]): KitNote[] {
  const out: KitNote[] = [];
  for (const e of logs) {
    const t = Math.floor(e.t / 1000);
    const hand = handoverOf(e.text);
    if (hand) {
      out.push({ t, kind: "handover", ...hand });
      continue;
    }
    const who = withOf(e.text);
    if (who) out.push({ t, kind: "with", who });
  }
  for (const c of custody) {
    if (c.state === "inCamera" && c.camera) out.push({ t: Math.floor(c.t / 1000), kind: "handover", kit: c.camera, to: c.who ?? "" });
  }
  return out.sort((a, b) => a.t - b.t);
}

/** New ids added, changed records replacing theirs, equal ones left; the list by time. */
export function mergeRecords<T extends { id: string; t?: number }>(held: T[], found: T[]): { list: T[]; added: number; changed: number } {
  const byId = new Map(held.map((r) => [r.id, r]));
  let added = 0;
  let changed = 0;
  for (const r of found) {
    const had = byId.get(r.id);
    if (had === undefined) added++;
    else if (JSON.stringify(had) !== JSON.stringify(r)) changed++;
    else continue;
    byId.set(r.id, r);
  }
  return { list: [...byId.values()].sort((a, b) => (a.t ?? 0) - (b.t ?? 0)), added, changed };
}


export const DAY_TEXTS = {
  releases: (file: string, added: number, changed: number) =>
    `${file}: ${[added ? `${plural(added, "release", "releases")} from Mavikord Field` : "", changed ? `${changed} updated` : ""].filter(Boolean).join(", ")}. See Releases in Credits & places.`,
  takes: (file: string, n: number) =>
    `${file}: ${plural(n, "camera and sound take", "camera and sound takes")} from Mavikord Field; scene, take, circled and notes go onto the clips they name.`,
  kitNotes: (file: string, h: number, w: number) =>
    `${file}: ${[h ? plural(h, "camera handover", "camera handovers") : "", w ? `${w} "I'm with…" note${w === 1 ? "" : "s"}` : ""].filter(Boolean).join(" and ")} from Mavikord Field. See Who shot what, and Fill from… under the tracks.`,
  places: (file: string, added: string[], widened: string[]) => {
    const parts: string[] = [];
    if (added.length) {
      parts.push(`added ${plural(added.length, "named place", "named places")} from its waypoints (${added.slice(0, 8).join(", ")}${added.length > 8 ? "…" : ""})`);
    }
    if (widened.length) parts.push(`widened ${widened.join(", ")}`);
    return `${file}: ${parts.join("; ")}. See Name the places in Credits & places.`;
  },
};

/**
 * The places a day file names laid into the job's named places through the places rule: a
 * name already there widens or moves its circle, a new name adds a place, and reading the
 * same file again changes nothing. Null when the file names no place.
 */
export function mergeDayPlaces(places: readonly NamedPlace[], found: WaypointPlace[]): WaypointMerge | null {
  if (!found.length) return null;
  return mergeWaypointPlaces(places, found);
}
