// The naming convention of a production pack, normalised so that the rest of the rules never
// meet a missing field or an out-of-range number.

export type CounterScope = "camera-day" | "camera-shoot" | "camera-series";
export type DateBasis = "shoot-day" | "clip-date";

export interface Episode {
  code: string;
  number: string;
  title: string;
  productionNumber: string;
  traffic: Record<string, string>;
}

export interface Camera {
  code: string;
  serials: string[];
  folder: string;
  model: string;
}

export interface Operator {
  code: string;
  name: string;
}

export interface NamingCodes {
  series: string;
  production: string;
  episodes: Episode[];
  cameras: Camera[];
  operators: Operator[];
}

export interface NamingConvention {
  template: string;
  counter: { digits: number; always: boolean; scope: CounterScope };
  dateBasis: DateBasis;
  dayStart: string;
  codes: NamingCodes;
}

export const DEFAULT_TEMPLATE = "{date:YYYY-MM-DD}/{card}_{counter:2}";

/** The shoot a card is named for; `id` is "local" when there is no briefing pack. */
export interface ShootContext {
  id: string;
  number?: number;
  episode?: string;
  timeZone: string;
  location?: string;
  unit?: string;
  station?: string;
}

/** What is known of the card being named. Every field may be empty. */
export interface CardFacts {
  firstClip?: string;
  volumeName?: string;
  cameraSerial?: string;
  cameraCode?: string;
  cameraFrom?: string;
  operatorCode?: string;
  operatorFrom?: string;
  operatorSource?: string;
  reel?: string;
}

/** One roll already named on this production, as "offload-rolls.json" keeps it. */
export interface RollRecord {
  name: string;
  camera: string;
  shoot: string;
  day: string;
  counter: number;
  station: string;
}

export function defaultConvention(): NamingConvention {
  return normaliseConvention(undefined);
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

function list(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.map(record) : [];
}

function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

function textMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(record(value))) out[k] = text(v);
  return out;
}

/** The `naming` section of a pack (or anything else) as a complete convention. */
export function normaliseConvention(raw: unknown): NamingConvention {
  const r = record(raw);
  const counter = record(r.counter);
  const codes = record(r.codes);
  const template = text(r.template).trim();
  const digits = typeof counter.digits === "number" && Number.isFinite(counter.digits)
    ? Math.min(6, Math.max(1, Math.round(counter.digits)))
    : 2;
  const scope: CounterScope =
    counter.scope === "camera-shoot" || counter.scope === "camera-series" ? counter.scope : "camera-day";
  const dayStart = typeof r.dayStart === "string" && r.dayStart !== "" ? r.dayStart : "04:00";
  return {
    template: template === "" ? DEFAULT_TEMPLATE : template,
    counter: { digits, always: counter.always !== false, scope },
    dateBasis: r.dateBasis === "clip-date" ? "clip-date" : "shoot-day",
    dayStart,
    codes: {
      series: text(codes.series),
      production: text(codes.production),
      episodes: list(codes.episodes).map((e) => ({
        code: text(e.code),
        number: text(e.number),
        title: text(e.title),
        productionNumber: text(e.productionNumber),
        traffic: textMap(e.traffic),
      })),
      cameras: list(codes.cameras).map((c) => ({
        code: text(c.code),
        serials: Array.isArray(c.serials) ? c.serials.map(text) : [],
        folder: text(c.folder),
        model: text(c.model),
      })),
      operators: list(codes.operators).map((o) => ({ code: text(o.code), name: text(o.name) })),
    },
  };
}
