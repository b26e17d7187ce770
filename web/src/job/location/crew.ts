// Whose file it is and whose track places it when a crew splits up: holdings of camera kits
// from the companion app's handovers, each person's own tracks, and fills that lend one
// person's track to another for a stretch.
import type { TrackPoint } from "../../delivery/readers/gpx";
import { isInsideFolder } from "../../client/paths";
import { mergeSorted } from "./geo";

/** Names compare trimmed, white space collapsed, lower-cased. */
export const personKey = (name: string) => name.trim().replace(/\s+/g, " ").toLowerCase();

export interface Holding {
  kit: string;
  person: string;
  from: number;
}

export interface WithNote {
  by: string;
  who: string;
  t: number;
}

export interface TrackRef {
  path: string;
  carriedBy?: string;
}

/** Handovers become holdings (to the note's "to", else the track's carrier); "with" notes on carried tracks are kept. */
export function kitHoldings(tracks: TrackRef[], kitNotes: Record<string, unknown[]>): { holdings: Holding[]; withNotes: WithNote[] } {
  const holdings: Holding[] = [];
  const withNotes: WithNote[] = [];
  for (const tr of tracks) {
    const carrier = (tr.carriedBy ?? "").trim();
    for (const raw of kitNotes[tr.path] ?? []) {
      if (!raw || typeof raw !== "object") continue;
      const n = raw as { t?: unknown; kind?: unknown; kit?: unknown; to?: unknown; who?: unknown };
      if (typeof n.t !== "number" || !Number.isFinite(n.t)) continue;
      if (n.kind === "handover" && typeof n.kit === "string") {
        const person = (typeof n.to === "string" ? n.to.trim() : "") || carrier;
        if (person) holdings.push({ kit: n.kit, person, from: n.t });
      } else if (n.kind === "with" && carrier && typeof n.who === "string" && n.who.trim()) {
        withNotes.push({ by: carrier, who: n.who.trim(), t: n.t });
      }
    }
  }
  holdings.sort((a, b) => a.from - b.from);
  return { holdings, withNotes };
}

const kitForm = (s: string | undefined) => (s ?? "").toUpperCase().replace(/[^A-Z0-9]/g, "");

/** A kit names a camera by its serial, or by its label or model (or, 3 characters or more, a part of either). */
export function kitMatches(kit: string, camera: { serial?: string; label?: string; model?: string }): boolean {
  const k = kitForm(kit);
  if (!k) return false;
  if (k === kitForm(camera.serial)) return true;
  for (const name of [kitForm(camera.label), kitForm(camera.model)]) {
    if (!name) continue;
    if (name === k || (k.length >= 3 && name.includes(k))) return true;
  }
  return false;
}

export interface CreditRules {
  cardCredit: Record<string, string>;
  cameraCredit: Record<string, string>;
  holdings: Holding[];
  /** The job's photographer from its credits; "" when none. */
  photographer: string;
}

const HOLDING_REACH = 48 * 3600;

/**
 * Whose file it is: its card's name; else whoever held its camera's kit last, within 48 hours
 * before the file's time; else its camera's name; else the credits' photographer ("" for none).
 */
export function photographerOf(
  file: { path: string },
  utc: number | null,
  group: { key: string; label: string },
  camera: { serial?: string; model?: string },
  rules: CreditRules,
): string {
  let card = "";
  let depth = -1;
  for (const [folder, name] of Object.entries(rules.cardCredit)) {
    if (typeof name !== "string" || !name.trim() || folder.length <= depth || !isInsideFolder(file.path, folder)) continue;
    card = name.trim();
    depth = folder.length;
  }
  if (card) return card;
  if (rules.holdings.length && utc !== null) {
    const info = { serial: camera.serial, model: camera.model, label: group.label };
    for (let i = rules.holdings.length - 1; i >= 0; i--) {
      const h = rules.holdings[i];
      if (h.from > utc || h.from < utc - HOLDING_REACH) continue;
      if (kitMatches(h.kit, info)) return h.person;
    }
  }
  const at = group.key.lastIndexOf(" @");
  const cam = rules.cameraCredit[at > 0 ? group.key.slice(0, at) : group.key];
  if (typeof cam === "string" && cam.trim()) return cam.trim();
  return rules.photographer.trim();
}

export interface CrewTracks {
  /** Per person (by `personKey`): the name as first written and every point they carried, sorted. */
  persons: Map<string, { name: string; points: TrackPoint[]; source: { kind: "own"; person: string } }>;
  /** Uncarried tracks and the photo track. */
  shared: TrackPoint[];
  split: boolean;
}

export function crewTracks(tracks: TrackRef[], points: Map<string, TrackPoint[]>, photoTrack: TrackPoint[]): CrewTracks {
  const byPerson = new Map<string, { name: string; lists: TrackPoint[][] }>();
  const shared: TrackPoint[][] = [photoTrack];
  for (const tr of tracks) {
    const pts = points.get(tr.path) ?? [];
    const who = (tr.carriedBy ?? "").trim();
    if (!who) {
      shared.push(pts);
      continue;
    }
    const k = personKey(who);
    let p = byPerson.get(k);
    if (!p) byPerson.set(k, (p = { name: who, lists: [] }));
    p.lists.push(pts);
  }
  const persons: CrewTracks["persons"] = new Map();
  for (const [k, p] of byPerson) {
    const merged = mergeSorted(p.lists);
    if (merged.length) persons.set(k, { name: p.name, points: merged, source: { kind: "own", person: p.name } });
  }
  return { persons, shared: mergeSorted(shared), split: persons.size > 0 };
}
