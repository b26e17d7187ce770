// The crew feed as sentences, the shared shot list and the age of a position: what the crew
// panel shows of each item, worded once here.
import type { FeedEntry } from "./feed";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

const at4 = (b: Obj) => (typeof b.lat === "number" && typeof b.lon === "number" ? ` at ${b.lat.toFixed(4)}, ${b.lon.toFixed(4)}` : "");
const quoted = (b: Obj) => (str(b.note).trim() ? ` "${str(b.note).trim()}"` : "");
const shotName = (b: Obj) => [str(b.number), str(b.description)].filter(Boolean).join(" · ") || "Untitled shot";

export interface FeedSentence {
  text: string;
  warn: boolean;
}

/** One feed entry as the panel says it; `name` turns a member id into the name to show. */
export function feedSentence(e: FeedEntry, name: (id: string) => string): FeedSentence {
  const b = isObj(e.body) ? e.body : {};
  const who = str(b.who) || name(e.from);
  switch (e.kind) {
    case "profile":
      return { text: `${name(e.from)} joined the crew online${str(b.role) ? ` (${str(b.role)})` : ""}.`, warn: false };
    case "checkIn": {
      const kind = str(b.kind);
      if (kind === "help") return { text: `${who} needs help${at4(b)}.${quoted(b)}`, warn: true };
      if (kind === "out") return { text: `${who} is heading out${str(b.until) ? `, back by ${str(b.until)}` : ""}.${quoted(b)}`, warn: false };
      if (kind === "back") return { text: `${who} is back.${quoted(b)}`, warn: false };
      return { text: `${who} checked in safe${at4(b)}.${quoted(b)}`, warn: false };
    }
    case "dayPlan":
      return { text: `Day plan for ${str(b.day)}${str(b.title) ? `: ${str(b.title)}` : ""} (from ${name(e.from)}).`, warn: false };
    case "ack":
      return { text: `${who} got the day plan.`, warn: false };
    case "notice":
      return { text: `Notice from ${str(b.by) || name(e.from)}: ${[str(b.title), str(b.text)].filter(Boolean).join(". ")}`, warn: false };
    case "place":
      return { text: `${who} sent a place: ${str(b.name)}.`, warn: false };
    case "hazard":
      return { text: `${who} reported a hazard: ${[str(b.title) || str(b.kind), str(b.note)].filter(Boolean).join(". ")}.`, warn: true };
    case "sighting":
      return { text: `${who} logged a sighting: ${str(b.species)}${str(b.count) ? ` (${str(b.count)})` : ""}.`, warn: false };
    case "shot": {
      if (b.deleted) return { text: `${who} took ${shotName(b)} off the shot list.`, warn: false };
      if (b.done) return { text: `${str(b.doneBy) || who} ticked ${shotName(b)} on the shot list.`, warn: false };
      return { text: `${who} put ${shotName(b)} on the shot list.`, warn: false };
    }
    case "card":
      return { text: `${who} shared their emergency card.`, warn: false };
    case "pack":
      return { text: `${who} passed on a pack${str(b.version) ? ` (version ${str(b.version)})` : ""}.`, warn: false };
    default:
      return { text: `${who} sent a ${e.kind}.`, warn: false };
  }
}

export interface ShotLine {
  key: string;
  done: boolean;
  line: string;
}

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** The crew's shot list: the newest state of each shot, open ones first, then by done time, then
 * by title. */
export function shotList(feed: FeedEntry[], time: (iso: string) => string = (t) => t): ShotLine[] {
  const newest = new Map<string, { b: Obj; when: string; by: string }>();
  for (const e of feed) {
    if (e.kind !== "shot") continue;
    const b = isObj(e.body) ? e.body : {};
    const key = (str(b.id) || e.id).toUpperCase();
    const when = str(b.updated) || e.at;
    const had = newest.get(key);
    if (!had || when > had.when) newest.set(key, { b, when, by: e.from });
  }
  const shots = [...newest.entries()].filter(([, s]) => !s.b.deleted).map(([key, s]) => ({ key, ...s, done: !!s.b.done }));
  shots.sort((x, y) => Number(x.done) - Number(y.done) || (x.done ? str(x.b.doneAt || x.when).localeCompare(str(y.b.doneAt || y.when)) : 0)
    || natural.compare(shotName(x.b), shotName(y.b)));
  return shots.map((s) => {
    const place = str(s.b.place) ? ` (${str(s.b.place)})` : "";
    const state = s.done ? `shot${str(s.b.doneBy) ? ` by ${str(s.b.doneBy)}` : ""} ${time(str(s.b.doneAt) || s.when)}` : `priority ${str(s.b.priority) || "–"}`;
    const by = str(s.b.by) || s.by;
    return { key: s.key, done: s.done, line: `${s.done ? "✓" : "○"} ${shotName(s.b)}${place} · ${state} · added by ${by}` };
  });
}

/** "just now", "<m> min ago", "<h> h ago" (under 48 hours) or "<d> days ago"; stale from 10 minutes. */
export function positionAge(at: string, now: number): { text: string; stale: boolean } {
  const ms = Math.max(0, now - Date.parse(at));
  const min = Math.floor(ms / 60_000);
  const text = min < 1 ? "just now" : min < 60 ? `${min} min ago` : min < 48 * 60 ? `${Math.floor(min / 60)} h ago` : `${Math.floor(min / 1440)} days ago`;
  return { text, stale: min >= 10 };
}
