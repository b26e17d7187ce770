// Naming a card's roll: the token values from the convention, the shoot and the card, the
// folder levels made safe, and the counter moved on past names this production already used.
import type { Camera, CardFacts, NamingConvention, RollRecord, ShootContext } from "./convention";
import { formatDay, shootDay } from "./day";
import { safeFolderName } from "./folders";
import { parsePattern, tokensOf, type PatternNode, type Problem, type TokenNode } from "./pattern";
import { sources, texts } from "./texts";

export interface RollPart {
  token: string;
  value: string;
  from: string;
}

export interface RollName {
  ok: boolean;
  folders: string[];
  path: string;
  parts: RollPart[];
  problems: Problem[];
  changes: string[];
  day: string;
  counter: number;
  record?: RollRecord;
}

const MAX_PATH = 160;
const MAX_COUNTER_MOVES = 10_000;

/** A token's value: a text (maybe empty, as the first roll's counter can be) or, when it has
 * none, the sentence saying why. */
type Value = { value: string; from: string } | { missing: string };

const eq = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();
const padDigits = (n: number, digits: number) => String(n).padStart(digits, "0");
const digitsArg = (arg: string | undefined, fallback: number) =>
  arg !== undefined && /^\d$/.test(arg) ? Number(arg) : fallback;

function applyFilters(value: string, token: TokenNode): string {
  let v = value;
  for (const f of token.filters) {
    if (f === "upper") v = v.toUpperCase();
    else if (f === "lower") v = v.toLowerCase();
    else if (f === "snake") v = v.trim().replace(/\s+/gu, "_");
    else v = v.replace(/\s+/gu, "");
  }
  return v;
}

interface CameraFound {
  code: string;
  entry?: Camera;
  from: string;
}

/** The card's camera, with the problems of not finding it in the production's table. */
function findCamera(conv: NamingConvention, facts: CardFacts, uses: (n: string) => boolean,
                    problems: Problem[]): CameraFound | null {
  const table = conv.codes.cameras;
  const code = (facts.cameraCode ?? "").trim();
  if (code !== "") {
    const entry = table.find((c) => eq(c.code, code));
    if (table.length > 0 && !entry) problems.push({ token: "camera", message: texts.cameraNotInTable(code) });
    return { code: entry?.code ?? code, ...(entry ? { entry } : {}), from: facts.cameraFrom || sources.chosen };
  }
  const serial = (facts.cameraSerial ?? "").trim();
  if (serial !== "") {
    const entry = table.find((c) => c.serials.some((s) => eq(s.trim(), serial)));
    if (entry) return { code: entry.code, entry, from: sources.serial(serial) };
  }
  if ((uses("camera") || uses("counter")) && (uses("camera") || table.length > 0)) {
    problems.push({
      token: "camera",
      message: serial !== "" ? texts.serialNotInTable(serial) : texts.noSerial,
    });
  }
  return null;
}

interface Known {
  conv: NamingConvention;
  shoot: ShootContext;
  facts: CardFacts;
  camera: CameraFound | null;
  day: string | null;
  counterText: string | null;
}

function episodeValue(k: Known, arg: string): Value {
  const code = (k.shoot.episode ?? "").trim();
  if (code === "") return { missing: texts.noEpisode };
  const episodes = k.conv.codes.episodes;
  const entry = episodes.find((e) => eq(e.code, code));
  if (arg === "code" && (entry || episodes.length === 0)) {
    return { value: entry?.code ?? code, from: entry ? sources.episodeTable : sources.briefingPack };
  }
  if (!entry) return { missing: texts.episodeNotInTable(code) };
  let value = "";
  let from: string = sources.episodeTable;
  if (arg === "number") value = entry.number;
  else if (arg === "title") value = entry.title;
  else if (arg === "production") value = entry.productionNumber;
  else if (arg.startsWith("traffic:")) {
    const name = arg.slice("traffic:".length);
    value = entry.traffic[name] ?? "";
    from = sources.trafficCode(name);
  }
  return value !== "" ? { value, from } : { missing: texts.episodeHasNo(code, arg) };
}

function cameraValue(k: Known, arg: string): Value {
  if (!k.camera) return { missing: texts.chooseCamera };
  if (arg === "code") return { value: k.camera.code, from: k.camera.from || sources.cameraTable };
  const v = arg === "folder" ? k.camera.entry?.folder : arg === "model" ? k.camera.entry?.model : "";
  return v ? { value: v, from: sources.cameraTable } : { missing: texts.cameraHasNo(arg) };
}

function operatorValue(k: Known): Value {
  const code = (k.facts.operatorCode ?? "").trim();
  if (code === "") return { missing: texts.noOperator };
  const list = k.conv.codes.operators;
  const entry = list.find((o) => eq(o.code, code));
  if (list.length > 0 && !entry) return { missing: texts.operatorNotInList(code) };
  const from = k.facts.operatorSource ||
    (k.facts.operatorFrom === "field" ? sources.field
      : k.facts.operatorFrom === "who shot what" ? sources.whoShotWhat : sources.chosen);
  return { value: entry?.code ?? code, from };
}

const given = (value: string | undefined, from: string, missing: string): Value =>
  value !== undefined && value.trim() !== "" ? { value, from } : { missing };

function tokenValue(k: Known, t: TokenNode): Value {
  const codes = k.conv.codes;
  switch (t.name) {
    case "series":
      return given(codes.series, sources.productionPack, texts.noSeries);
    case "production":
      return given(codes.production || codes.series, sources.productionPack, texts.noSeries);
    case "episode":
      return episodeValue(k, t.arg ?? "code");
    case "shoot":
      return typeof k.shoot.number === "number" && Number.isFinite(k.shoot.number)
        ? { value: padDigits(k.shoot.number, digitsArg(t.arg, 1)), from: sources.briefingPack }
        : { missing: texts.noShootNumber };
    case "date":
      return k.day === null ? { missing: texts.noValue(t.raw) } : {
        value: formatDay(k.day, t.arg ?? "YYYYMMDD"),
        from: k.conv.dateBasis === "shoot-day" ? sources.shootDay : sources.clipDate,
      };
    case "camera":
      return cameraValue(k, t.arg ?? "code");
    case "operator":
      return operatorValue(k);
    case "location":
      return given(k.shoot.location, sources.briefingPack, texts.noLocation);
    case "unit":
      return given(k.shoot.unit, sources.briefingPack, texts.noUnit);
    case "station":
      return given(k.shoot.station, sources.thisComputer, texts.noStation);
    case "reel":
      return given(k.facts.reel, sources.reel, texts.noReel);
    case "card":
      return given(k.facts.volumeName, sources.card, texts.noCardName);
    case "counter":
      return k.counterText === null ? { missing: texts.noValue(t.raw) } : { value: k.counterText, from: sources.counter };
    default:
      return { missing: texts.noValue(t.raw) };
  }
}

interface Built {
  levels: string[];
  parts: RollPart[];
  missing: string[];
}

/** Walks the pattern; a group's text (and its parts) stand only when every token directly in it
 * has a value. */
function build(nodes: readonly PatternNode[], k: Known): Built {
  const out: Built = { levels: [""], parts: [], missing: [] };
  const append = (s: string) => { out.levels[out.levels.length - 1] += s; };
  const walk = (list: readonly PatternNode[], inGroup: boolean): { text: string; complete: boolean; parts: RollPart[] } => {
    let text = "";
    let complete = true;
    const parts: RollPart[] = [];
    for (const n of list) {
      if (n.kind === "text") text += n.text;
      else if (n.kind === "break") {
        append(text);
        text = "";
        out.levels.push("");
      } else if (n.kind === "group") {
        const g = walk(n.nodes, true);
        if (g.complete) {
          text += g.text;
          parts.push(...g.parts);
        }
      } else {
        const v = tokenValue(k, n);
        if ("missing" in v) {
          complete = false;
          if (!inGroup && !n.optional) out.missing.push(v.missing);
          continue;
        }
        const value = applyFilters(v.value, n);
        if (value !== "") parts.push({ token: `{${n.raw}}`, value, from: v.from });
        else complete = complete && !inGroup;
        text += value;
      }
    }
    return { text, complete, parts };
  };
  const top = walk(nodes, false);
  append(top.text);
  out.parts = top.parts;
  return out;
}

/** The camera key counters are kept by: the camera's code, else the reel, else the card's name. */
function cameraKey(camera: CameraFound | null, facts: CardFacts): string {
  return (camera?.code || facts.reel || facts.volumeName || "").toUpperCase();
}

function nextCounter(conv: NamingConvention, shoot: ShootContext, key: string, day: string,
                     records: readonly RollRecord[]): number {
  const station = (shoot.station ?? "").toUpperCase();
  const scope = conv.counter.scope;
  let largest = 0;
  for (const r of records) {
    if ((r.camera ?? "").toUpperCase() !== key) continue;
    if ((r.station ?? "").toUpperCase() !== station) continue;
    if (scope !== "camera-series" && r.shoot !== shoot.id) continue;
    if (scope === "camera-day" && r.day !== day) continue;
    largest = Math.max(largest, Number.isFinite(r.counter) ? r.counter : 0);
  }
  return largest + 1;
}

const addOnce = (list: string[], items: readonly string[]) => {
  for (const i of items) if (!list.includes(i)) list.push(i);
};

/** Names one card. `records` are the rolls this production named before; nothing is kept. */
export function nameRoll(conv: NamingConvention, shoot: ShootContext, facts: CardFacts,
                         records: readonly RollRecord[]): RollName {
  const parsed = parsePattern(conv.template);
  const problems: Problem[] = [...parsed.problems];
  const tokens = tokensOf(parsed.nodes);
  const uses = (name: string) => tokens.some((t) => t.name === name);
  const counterToken = tokens.find((t) => t.name === "counter");

  let day: string | null = null;
  if (uses("date") || counterToken) {
    day = shootDay(facts.firstClip ?? "", shoot.timeZone, conv.dayStart, conv.dateBasis);
    if (day === null) {
      problems.push({ token: "date", message: texts.unreadableDay(facts.firstClip ?? "", shoot.timeZone) });
    }
  }
  const camera = findCamera(conv, facts, uses, problems);
  const key = cameraKey(camera, facts);
  let counter = counterToken && day !== null ? nextCounter(conv, shoot, key, day, records) : 0;
  const digits = digitsArg(counterToken?.arg, conv.counter.digits);
  const used = new Set(records.map((r) => (r.name ?? "").normalize("NFC").toUpperCase()));

  const changes: string[] = [];
  const attempt = () => {
    const counterText = !counterToken || day === null ? null
      : !conv.counter.always && counter === 1 ? "" : padDigits(counter, digits);
    const built = build(parsed.nodes, { conv, shoot, facts, camera, day, counterText });
    const levelProblems: Problem[] = [];
    const levelChanges: string[] = [];
    const folders = built.levels.map((level, i) => {
      const clean = safeFolderName(level);
      levelChanges.push(...clean.changes);
      // A level left empty by a missing value is already explained by that value's sentence.
      if (clean.value === "" && built.missing.length === 0) {
        levelProblems.push({ message: texts.emptyLevel(i + 1) });
      }
      return clean.value;
    });
    return { built, folders, levelProblems, levelChanges, path: folders.join("/") };
  };

  let a = attempt();
  const succeeded = () => a.built.missing.length === 0 && a.levelProblems.length === 0;
  for (let moves = 0; succeeded() && counter > 0 && used.has(a.path.normalize("NFC").toUpperCase())
       && moves < MAX_COUNTER_MOVES; moves++) {
    counter += 1;
    addOnce(changes, [texts.counterMovedOn(counter)]);
    a = attempt();
  }
  addOnce(changes, a.levelChanges);
  const missing: string[] = [];
  addOnce(missing, a.built.missing);
  problems.push(...missing.map((message) => ({ message })), ...a.levelProblems);
  if (succeeded()) {
    if (used.has(a.path.normalize("NFC").toUpperCase())) problems.push({ message: texts.alreadyUsed(a.path) });
    const length = Array.from(a.path).length;
    if (length > MAX_PATH) problems.push({ message: texts.pathTooLong(length) });
  }
  const ok = succeeded() && problems.length === 0;
  const result: RollName = {
    ok,
    folders: a.folders,
    path: a.path,
    parts: a.built.parts,
    problems,
    changes,
    day: day ?? "",
    counter,
  };
  if (ok && day !== null) {
    result.record = { name: a.path, camera: key, shoot: shoot.id, day, counter, station: shoot.station ?? "" };
  }
  return result;
}

/** Names cards in order; each sees the rolls named before it in the batch, so two new cards of
 * one camera on one day get consecutive counters. */
export function nameRolls(conv: NamingConvention, shoot: ShootContext, cards: readonly CardFacts[],
                          records: readonly RollRecord[]): RollName[] {
  const seen = [...records];
  return cards.map((facts) => {
    const name = nameRoll(conv, shoot, facts, seen);
    if (name.record) seen.push(name.record);
    return name;
  });
}
