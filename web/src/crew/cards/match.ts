// Which camera, operator and reel a card being copied belongs to, from the crew's camera reports,
// card logs and card-change marks, with a warning wherever their logs and the files disagree.
// Every piece of evidence carries a weight; a value is taken only when nothing contradicts it.
import type { Camera, Operator } from "../../naming/convention";
import type { CardCustody } from "../../job/dayFile";
import { normaliseLabel, sameLabel } from "./board";
import type { CrewDay } from "./days";

export interface CardClip {
  name: string;
  /** Seconds since 1970. */
  firstS: number;
  lastS: number;
}

export interface CardInput {
  clips: CardClip[];
  volumeName: string;
  /** The camera code the files' serial gives, when it is in the production's table. */
  serialCamera: string | null;
}

export interface CardMatch {
  camera?: string;
  cameraFrom?: string;
  operator?: string;
  operatorFrom?: string;
  operatorName?: string;
  reel?: string;
  reelFrom?: string;
  custody?: CardCustody & { person: string };
  warnings: string[];
}

type What = "camera" | "operator" | "reel";
interface Evidence {
  what: What;
  value: string;
  source: string;
  weight: number;
}

const DAY_MS = 86_400_000;
const dayOf = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const hhmm = (ms: number) => new Date(ms).toISOString().slice(11, 16);

/** A camera as a log names it, as one of the production's codes; unmapped names stand only when
 * the production has no camera table. */
export function cameraCode(named: string, cameras: Camera[]): string | null {
  const n = named.trim();
  if (!n) return null;
  if (!cameras.length) return n;
  const eq = (a: string, b: string) => a !== "" && a.toUpperCase() === b.toUpperCase();
  const direct = cameras.find((c) => eq(c.code, n) || eq(c.folder, n) || eq(c.model, n));
  if (direct) return direct.code;
  const m = /^(?:CAM(?:ERA)?[\s_-]*([A-Z0-9]{1,3})|([A-Z0-9]{1,3})[\s_-]*CAM(?:ERA)?)$/i.exec(n);
  const code = m ? m[1] ?? m[2] : null;
  return code ? cameras.find((c) => eq(c.code, code))?.code ?? null : null;
}

export function operatorCode(name: string, operators: Operator[]): string | null {
  if (!operators.length) return null;
  const squash = (s: string) => s.trim().replace(/\s+/g, " ").toUpperCase();
  return operators.find((o) => squash(o.name) === squash(name) || squash(o.code) === squash(name))?.code ?? null;
}

export function matchCard(card: CardInput, days: CrewDay[], cameras: Camera[], operators: Operator[]): CardMatch {
  const warnings: string[] = [];
  const ev: Evidence[] = [];
  const starts = card.clips.map((c) => c.firstS * 1000);
  const ends = card.clips.map((c) => (c.lastS || c.firstS) * 1000);
  const firstMs = starts.length ? Math.min(...starts) : NaN;
  const lastMs = ends.length ? Math.max(...ends) : NaN;
  const clipNames = new Set(card.clips.map((c) => normaliseLabel(c.name)).filter(Boolean));
  const near = Number.isFinite(firstMs)
    ? days.filter((d) => d.day >= dayOf(firstMs - DAY_MS) && d.day <= dayOf(lastMs + DAY_MS))
    : [];

  // Camera reports: the takes that name this card's clips.
  const reels = new Set<string>();
  for (const d of near) {
    const takes = d.takes.filter((t) => clipNames.has(normaliseLabel(t.name)));
    if (!takes.length) continue;
    const source = `${d.person}'s camera report (${takes.length} clip(s))`;
    ev.push({ what: "operator", value: d.person, source, weight: 3 * takes.length });
    for (const t of takes) {
      const cam = typeof t.camera === "string" ? cameraCode(t.camera, cameras) : null;
      if (cam) ev.push({ what: "camera", value: cam, source, weight: 3 });
      if (typeof t.reel === "string" && t.reel) {
        ev.push({ what: "reel", value: t.reel, source, weight: 3 });
        reels.add(t.reel);
      }
    }
  }

  // Card logs: per day the chain of this label that began last, not after the card's last clip.
  let custody: CardMatch["custody"];
  const people = new Map<string, string>();
  if (Number.isFinite(lastMs)) {
    for (const d of days) {
      const chains = new Map<string, CardCustody[]>();
      for (const c of d.custody) {
        if (!sameLabel(c.label, card.volumeName) && ![...reels].some((r) => sameLabel(c.label, r))) continue;
        chains.set(c.id, [...(chains.get(c.id) ?? []), c]);
      }
      const fitting = [...chains.values()].map((ch) => ch.sort((a, b) => a.t - b.t)).filter((ch) => ch[0].t <= lastMs + 10 * 60_000);
      if (!fitting.length) continue;
      const chain = fitting.sort((a, b) => b[0].t - a[0].t)[0];
      const newest = chain[chain.length - 1];
      people.set(d.person, newest.label);
      if (!custody || newest.t > custody.t) custody = { ...newest, person: d.person };
      const source = `Field card log for ${newest.label}`;
      const cam = chain.map((c) => c.camera).find(Boolean);
      const code = cam ? cameraCode(cam, cameras) : null;
      if (code) {
        ev.push({ what: "camera", value: code, source, weight: 4 });
        if (card.serialCamera && code.toUpperCase() !== card.serialCamera.toUpperCase()) {
          warnings.push(`Field's card log says ${newest.label} was in camera ${code} (${d.person}), but these files were shot on camera ${card.serialCamera}. The sticker may be on the wrong card, or the card was moved between bodies: the files are what count, so the roll is named for camera ${card.serialCamera}.`);
        }
      }
      const who = (chain.find((c) => c.state === "full") ?? chain.find((c) => c.state === "inCamera"))?.who;
      if (who) ev.push({ what: "operator", value: who, source, weight: 4 });
      ev.push({ what: "reel", value: newest.label, source, weight: 2 });
    }
  }
  if (people.size >= 2) {
    const [a, b] = [...people.keys()];
    warnings.push(`Two cards are labelled ${people.get(a)} in Field: ${a}'s and ${b}'s. ` + (card.serialCamera
      ? `These files were shot on camera ${card.serialCamera}, so the camera decides which.`
      : "The files' camera serial isn't in the production's table, so Mavikord can't tell which this is: check with both."));
  }

  // Card changes logged on a phone around the card's last clip.
  if (Number.isFinite(lastMs)) {
    for (const d of near) {
      for (const m of d.marks) {
        if (m.t >= lastMs - 5 * 60_000 && m.t <= lastMs + 2 * 3_600_000) {
          ev.push({ what: "operator", value: d.person, source: `card change logged by ${d.person} at ${hhmm(m.t)} UTC`, weight: 1 });
        }
      }
    }
  }

  // A camera report naming clips of this reel that aren't on the card.
  const reel = custody?.label || card.volumeName;
  for (const d of near) {
    const named = d.takes.filter((t) => typeof t.reel === "string" && sameLabel(t.reel, reel)).map((t) => t.name).filter(Boolean);
    if (named.length < 2) continue;
    const missing = named.filter((n) => !clipNames.has(normaliseLabel(n)));
    if (missing.length > 0 && missing.length < named.length) {
      warnings.push(`${d.person}'s camera report names ${named.length} clips on ${reel}; ${missing.length} ${missing.length === 1 ? "isn't" : "aren't"} on this card (${missing.slice(0, 4).join(", ")}${missing.length > 4 ? ", …" : ""}). Formatted early, deleted in camera, or a second card with the same label?`);
    }
  }

  const out: CardMatch = { warnings, ...(custody ? { custody } : {}) };
  for (const what of ["camera", "operator", "reel"] as const) {
    const mine = ev.filter((e) => e.what === what);
    const values = [...new Set(mine.map((e) => (what === "operator" ? e.value.trim().replace(/\s+/g, " ") : e.value)))];
    if (values.length !== 1) continue;
    const from = [...new Set(mine.map((e) => e.source))].join("; ");
    if (what === "camera") Object.assign(out, { camera: values[0], cameraFrom: from });
    if (what === "reel") Object.assign(out, { reel: values[0], reelFrom: from });
    if (what === "operator") {
      out.operatorName = values[0];
      out.operatorFrom = from;
      const code = operatorCode(values[0], operators);
      if (code) out.operator = code;
    }
  }
  return out;
}
