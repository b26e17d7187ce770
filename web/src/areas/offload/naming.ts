// How each card's roll folder is named on the Offload screen: the convention and rules in force
// (a production pack's, else the Offload settings'), the facts read from the card, and the rolls
// this computer named before, so counters move on and no folder is given twice.
import type { CardMatch } from "../../crew/cards/match";
import {
  defaultConvention, nameRoll, normaliseConvention, type CardFacts, type NamingConvention, type RollName, type RollRecord,
  type ShootContext,
} from "../../naming";
import type { CardSample, SourceCheck, StartArgs } from "../../client/answers/offload";
import type { Algorithm, OffloadSettings, Rules } from "./choices";
import type { ProductionPack } from "./production";
import { OFFLOAD_TEXTS as T } from "./texts";

const ALGORITHMS: Algorithm[] = ["xxh64", "xxh128", "md5", "sha1"];

export interface NamingContext {
  conv: NamingConvention;
  shoot: ShootContext;
  /** Where the convention came from, as the screen says it ("your Offload settings", …). */
  from: string;
  /** The pack sets the pattern and rules: the Settings fields are then read-only. */
  packGoverns: boolean;
  rules: Rules;
  branding?: StartArgs["branding"];
}

export function computerTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

const record = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

/** A pack's `offload` section as rules: copies 1..4 (default 2), full verification unless false, one of the four hashes. */
export function packRules(raw: unknown): Rules {
  const o = record(raw);
  const copies = typeof o.copies === "number" && Number.isInteger(o.copies) ? Math.min(4, Math.max(1, o.copies)) : 2;
  return {
    algorithm: ALGORITHMS.includes(o.algorithm as Algorithm) ? (o.algorithm as Algorithm) : "xxh64",
    fullVerify: o.fullVerify !== false,
    copies,
  };
}

/** The convention, shoot and rules every new card is named and copied by. */
export function namingContext(pack: ProductionPack | null, settings: OffloadSettings, zone = computerTimeZone()): NamingContext {
  if (pack && (pack.naming !== undefined || pack.offload !== undefined)) {
    const naming = record(pack.naming);
    const number = typeof pack.shootNumber === "number" ? Math.trunc(pack.shootNumber) : Number.parseInt(String(pack.shootNumber ?? ""), 10);
    const episode = typeof naming.episode === "string" ? naming.episode.trim() : "";
    const shoot: ShootContext = {
      id: pack.shootId || "local",
      timeZone: pack.timeZone || zone || "UTC",
      ...(Number.isFinite(number) ? { number } : {}),
      ...(episode ? { episode } : {}),
    };
    const from = pack.naming === undefined ? T.fromPackWithoutNaming
      : pack.shootName ? T.fromPackNamed(pack.shootName) : T.fromPack;
    return {
      conv: pack.naming === undefined ? defaultConvention() : normaliseConvention(pack.naming),
      shoot, from, packGoverns: true, rules: packRules(pack.offload),
      ...(pack.branding ? { branding: pack.branding } : {}),
    };
  }
  // No pack (or one that says nothing of naming or copying): the settings govern.
  const conv = defaultConvention();
  conv.template = settings.template.trim() || conv.template;
  const project = settings.project.trim();
  if (project) conv.codes = { ...conv.codes, production: project };
  return {
    conv,
    shoot: { id: pack?.shootId || "local", timeZone: pack?.timeZone || zone || "UTC" },
    from: T.fromSettings,
    packGoverns: false,
    rules: { algorithm: settings.algorithm, fullVerify: settings.fullVerify, copies: settings.copies },
    ...(pack?.branding ? { branding: pack.branding } : {}),
  };
}

/** "offload-rolls.json": every roll this computer named, whatever is unreadable left out. */
export function normaliseRecords(json: unknown): RollRecord[] {
  if (!Array.isArray(json)) return [];
  return json.flatMap((r): RollRecord[] => {
    if (!r || typeof r !== "object" || typeof r.name !== "string" || !r.name) return [];
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    return [{
      name: r.name, camera: text(r.camera), shoot: text(r.shoot), day: text(r.day),
      counter: typeof r.counter === "number" && Number.isFinite(r.counter) ? r.counter : 0,
      station: text(r.station),
    }];
  });
}

/** The records with the new ones appended, each only once per name and shoot. */
export function withRecords(records: readonly RollRecord[], added: readonly RollRecord[]): RollRecord[] {
  const out = [...records];
  for (const r of added) if (!out.some((o) => o.name === r.name && o.shoot === r.shoot)) out.push(r);
  return out;
}

/** "offload-camera-serials.json": serial → the camera code the user chose for it. */
export function normaliseSerials(json: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(record(json))) if (k.trim() && typeof v === "string" && v.trim()) out[k.trim()] = v.trim();
  return out;
}

const same = (a: string, b: string) => a.trim().toUpperCase() === b.trim().toUpperCase();

/** The camera a serial belongs to: the production's table first, then the serials learned here. */
export function cameraForSerial(conv: NamingConvention, learned: Record<string, string>, serial: string):
  { code: string; learned: boolean } | null {
  if (!serial.trim()) return null;
  const entry = conv.codes.cameras.find((c) => c.serials.some((s) => same(s, serial)));
  if (entry) return { code: entry.code, learned: false };
  const key = Object.keys(learned).find((k) => same(k, serial));
  return key ? { code: learned[key], learned: true } : null;
}

/** What the user picked for one card. */
export interface Chosen {
  camera: string;
  operator: string;
  reel: string;
}

/** What a card is named from. */
export interface CardFactsInput {
  check: SourceCheck;
  label: string;
  cam: CardSample | null;
  chosen: Chosen;
  /** The operator whose drive the card was found on. */
  owner: string;
  /** What the crew's card logs and camera reports say of the card. */
  field?: CardMatch | null;
}

const isoOf = (s: number) => new Date(s * 1000).toISOString().replace(".000Z", "Z");

/** The facts the convention names a card from. */
export function cardFacts(input: CardFactsInput, conv: NamingConvention, learned: Record<string, string>): CardFacts {
  const id = input.check.identity;
  const starts = id.clips.map((c) => c.firstS).filter((s) => Number.isFinite(s) && s > 0);
  const first = starts.length ? Math.min(...starts) : id.firstS ?? null;
  const serial = input.cam?.serial.trim() ?? "";
  const file = input.cam?.file.split("/").pop() ?? "";
  const facts: CardFacts = {
    firstClip: first !== null ? isoOf(first) : "",
    volumeName: id.volumeName || input.label,
    cameraSerial: serial,
  };
  const camera = input.chosen.camera.trim();
  const found = cameraForSerial(conv, learned, serial);
  if (camera) {
    facts.cameraCode = camera;
    facts.cameraFrom = T.chosen;
  } else if (found) {
    facts.cameraCode = found.code;
    facts.cameraFrom = T.cameraFromSerial(serial, found.learned, file);
  } else if (input.field?.camera) {
    facts.cameraCode = input.field.camera;
    facts.cameraFrom = input.field.cameraFrom;
  }
  const operator = input.chosen.operator.trim();
  if (operator) {
    facts.operatorCode = operator;
    facts.operatorFrom = T.chosen;
  } else if (input.field?.operator) {
    // The crew's own logs place the card; whose drive it was found on only covers cards they don't.
    facts.operatorCode = input.field.operator;
    facts.operatorFrom = "field";
    if (input.field.operatorFrom) facts.operatorSource = input.field.operatorFrom;
  } else if (input.owner.trim()) {
    facts.operatorCode = input.owner.trim();
    facts.operatorFrom = "owner";
    facts.operatorSource = T.whoseDrive;
  }
  if (input.chosen.reel.trim()) facts.reel = input.chosen.reel.trim();
  else if (input.field?.reel) facts.reel = input.field.reel;
  return facts;
}

/** One part of a clone's folder: what drives refuse becomes "_", dots and spaces at the ends go. */
export function safePart(part: string): string {
  return part.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "_").replace(/^[\s.]+|[\s.]+$/g, "").slice(0, 120);
}

/** A clone's roll: "<project>/<name>", the project only when there is one. */
export function cloneRoll(project: string, name: string): string {
  const parts = [safePart(project), safePart(name) || "Clone"].filter((p) => p !== "");
  return parts.join("/");
}

/** How one source is copied: into the earlier roll, as a clone, or as a roll named now. */
export type SourceRoll =
  | { kind: "reused"; path: string }
  | { kind: "clone"; path: string }
  | { kind: "named"; path: string; name: RollName; facts: CardFacts };

export interface RollSource extends CardFactsInput {
  key: string;
  path: string;
  reuse: boolean;
  clone: boolean;
}

/** Rolls for every checked source, in list order: each new name sees the ones named before it. */
export function nameSources(list: readonly RollSource[], ctx: NamingContext, records: readonly RollRecord[],
                            learned: Record<string, string>, project: string): Map<string, SourceRoll> {
  const out = new Map<string, SourceRoll>();
  const seen = [...records];
  for (const s of list) {
    const prev = s.check.previous;
    if (s.reuse && prev) {
      out.set(s.key, { kind: "reused", path: prev.row.rollPath });
      continue;
    }
    if (s.clone) {
      const name = s.check.wholeVolume && s.check.identity.volumeName
        ? s.check.identity.volumeName
        : s.path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";
      out.set(s.key, { kind: "clone", path: cloneRoll(ctx.packGoverns ? "" : project, name) });
      continue;
    }
    const facts = cardFacts(s, ctx.conv, learned);
    const name = nameRoll(ctx.conv, ctx.shoot, facts, seen);
    if (name.record) seen.push(name.record);
    out.set(s.key, { kind: "named", path: name.path, name, facts });
  }
  return out;
}

/** The folder-pattern presets of the Settings panel. */
export const PATTERN_PRESETS: { name: string; pattern: string }[] = [
  { name: "Date / card", pattern: "{date:YYYY-MM-DD}/{card}_{counter:2}" },
  { name: "Project / date / card", pattern: "{production}/{date:YYYY-MM-DD}/{card}_{counter:2}" },
  { name: "Date / camera / card", pattern: "{date:YYYY-MM-DD}/{camera}/{camera}_{card}_{counter:2}" },
  { name: "Project / camera / roll", pattern: "{production}/{camera}/{camera}_{date:YYYYMMDD}_{counter:3}" },
  { name: "The card's own name", pattern: "{card}" },
];
