// Reading the crew's items off the relay into this computer's feed: which items are fresh, which
// can be opened and trusted, and how a day sent in pieces is put back together. The store and the
// cursor are saved after every page, so a read cut off half-way resumes where it stopped.
import { base64ToBytes } from "./bytes";
import { openItem } from "./blobs";
import { itemIdOf, type RelayValues } from "./keys";
import type { RelayApi, RelayAuth } from "./api";
import { BOX_KEY_PREFIX, LIMITS } from "./settings";
import { relayTexts } from "./texts";
import { verifyPayload } from "../signing";
import type { AppFiles } from "../shootSync";
import { readShootSync, updateShootSync } from "../shootSync";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");

export interface CrewItem {
  v: 1;
  kind: string;
  id: string;
  from: string;
  at: string;
  body: unknown;
  /** The sender's signature over the item without this key, inside the encryption. */
  sig?: string;
}

export interface FeedEntry {
  sid: string;
  seq: number;
  kind: string;
  id: string;
  from: string;
  at: string;
  body: unknown;
  /** Set when the item carried no signature this computer could check against its sender. */
  unsigned?: true;
}

export interface CrewProfile {
  memberId: string;
  name: string;
  role: string;
  deviceId: string;
  signKey: string;
  boxKey: string;
  at: string;
}

export interface DayPieces {
  parts: number;
  rev: string;
  got: Record<string, string>;
}

export interface CrewFeedStore {
  v: 1;
  feed: FeedEntry[];
  profiles: Record<string, CrewProfile>;
  pinned: Record<string, string>;
  parts: Record<string, DayPieces>;
  dayRevs: Record<string, string>;
  planIds: Record<string, string>;
}

export interface RelayCursor {
  cursor: number;
  seen: Record<string, number>;
}

export const emptyStore = (): CrewFeedStore => ({ v: 1, feed: [], profiles: {}, pinned: {}, parts: {}, dayRevs: {}, planIds: {} });
export const feedFile = (shootId: string) => `crew-feed-${shootId}.json`;

export async function loadStore(shootId: string, files: AppFiles): Promise<CrewFeedStore> {
  try {
    const v = JSON.parse((await files.load(feedFile(shootId))) ?? "") as Obj;
    if (!isObj(v) || v.v !== 1) return emptyStore();
    const e = emptyStore();
    return {
      v: 1, feed: Array.isArray(v.feed) ? (v.feed as FeedEntry[]) : e.feed,
      profiles: isObj(v.profiles) ? (v.profiles as CrewFeedStore["profiles"]) : e.profiles,
      pinned: isObj(v.pinned) ? (v.pinned as CrewFeedStore["pinned"]) : e.pinned,
      parts: isObj(v.parts) ? (v.parts as CrewFeedStore["parts"]) : e.parts,
      dayRevs: isObj(v.dayRevs) ? (v.dayRevs as CrewFeedStore["dayRevs"]) : e.dayRevs,
      planIds: isObj(v.planIds) ? (v.planIds as CrewFeedStore["planIds"]) : e.planIds,
    };
  } catch {
    return emptyStore();
  }
}

export const saveStore = (shootId: string, store: CrewFeedStore, files: AppFiles) =>
  files.save(feedFile(shootId), JSON.stringify(store));

export async function loadCursor(shootId: string, files: AppFiles): Promise<RelayCursor> {
  const relay = (await readShootSync(shootId, files)).relay;
  if (!isObj(relay)) return { cursor: 0, seen: {} };
  const cursor = typeof relay.cursor === "number" && Number.isFinite(relay.cursor) && relay.cursor >= 0 ? relay.cursor : 0;
  const seen: Record<string, number> = {};
  if (isObj(relay.seen)) for (const [k, s] of Object.entries(relay.seen)) if (typeof s === "number") seen[k] = s;
  return { cursor, seen };
}

export const saveCursor = (shootId: string, cursor: RelayCursor, files: AppFiles) =>
  updateShootSync(shootId, { relay: cursor }, files);

/** -1, 0 or 1 when two day revisions can be ordered (both whole numbers, or both times), null
 * when they can't. Texts compared as texts put "10" before "9" and drop every newer day. */
export function compareRevisions(a: string, b: string): number | null {
  const sign = (d: number) => (d < 0 ? -1 : d > 0 ? 1 : 0);
  if (/^\d+$/.test(a) && /^\d+$/.test(b)) {
    const x = BigInt(a);
    const y = BigInt(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const iso = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/;
  if (iso.test(a) && iso.test(b)) {
    const x = Date.parse(a);
    const y = Date.parse(b);
    if (Number.isFinite(x) && Number.isFinite(y)) return sign(x - y);
  }
  return a === b ? 0 : null;
}

const isOlder = (rev: string, than: string | undefined) => than !== undefined && compareRevisions(rev, than) === -1;

export interface DayOutcome {
  /** The whole GPX of the day once every piece is in. */
  complete?: { date: string; gpx: string; rev: string };
  note?: string;
}

/** Takes one "day" item into the store's collections. */
export function assembleDay(store: CrewFeedStore, item: CrewItem): DayOutcome {
  const body = item.body;
  const b = isObj(body) ? body : {};
  const gpx = typeof body === "string" ? body : str(b.gpx);
  const segment = item.id.split("/").pop() ?? "";
  const fromId = /^\d{4}-\d{2}-\d{2}/.test(segment) ? segment.slice(0, 10) : "";
  const date = str(b.day) || str(b.date) || fromId;
  if (!date || !gpx) return { note: relayTexts.dayNoDate };
  const rev = typeof b.rev === "string" ? b.rev : typeof b.rev === "number" ? String(b.rev) : item.at;
  const key = `${item.from}:${date}`;
  if (isOlder(rev, store.dayRevs[key])) return {};
  const parts = Math.max(1, Math.trunc(Number(b.parts)) || 1);
  const part = b.part === undefined ? 1 : Math.trunc(Number(b.part));
  if (parts === 1) {
    store.dayRevs[key] = rev;
    return { complete: { date, gpx, rev } };
  }
  if (!(part >= 1 && part <= parts) || parts > LIMITS.dayPieces) return { note: relayTexts.pieceDoesntFit(part, parts, date) };
  let held = store.parts[key];
  if (held && isOlder(rev, held.rev)) return {};
  if (!held || held.parts !== parts || compareRevisions(rev, held.rev) !== 0) held = store.parts[key] = { parts, rev, got: {} };
  held.got[String(part)] = gpx;
  for (let i = 1; i <= parts; i++) if (held.got[String(i)] === undefined) return {};
  const whole = Array.from({ length: parts }, (_, i) => held.got[String(i + 1)]).join("");
  delete store.parts[key];
  store.dayRevs[key] = rev;
  return { complete: { date, gpx: whole, rev } };
}

/** The text a sender signs: the item's JSON without `sig`, keys in the order they came. */
export function signedText(item: Obj): string {
  const rest: Obj = {};
  for (const [k, v] of Object.entries(item)) if (k !== "sig") rest[k] = v;
  return JSON.stringify(rest);
}

const rawLength = (b64: string) => base64ToBytes(b64)?.length ?? -1;

export interface CrewMember {
  id: string;
  name: string;
}

export interface ReadInput {
  shootId: string;
  values: RelayValues;
  api: RelayApi;
  files: AppFiles;
  /** The pack's crew list. */
  crew: CrewMember[];
  /** The sign keys of the production's owner and editors, from the pack's signed roster: only
   * they may speak as "base". */
  baseKeys: string[];
  storeDay: (memberId: string, name: string, day: string, gpx: string) => Promise<boolean>;
}

export interface ReadResult {
  store: CrewFeedStore;
  added: number;
  days: string[];
  notes: string[];
  /** A profile claimed to be Base without an editor's key: this computer's must go out again. */
  republishBase: boolean;
  /** Items refused because their signature didn't match the sender's key. */
  badSignatures: number;
  unopened: number;
}

export function nameOf(id: string, crew: CrewMember[], store: CrewFeedStore): string {
  if (id === "base") return "Base";
  return crew.find((m) => m.id === id)?.name || store.profiles[id]?.name || id;
}

function mergeFeed(store: CrewFeedStore, entries: FeedEntry[], removed: Set<string>): number {
  const bySid = new Map(store.feed.map((e) => [e.sid, e]));
  let added = 0;
  for (const e of entries) {
    const old = bySid.get(e.sid);
    if (old && old.seq > e.seq) continue;
    if (!old) added++;
    bySid.set(e.sid, e);
  }
  for (const sid of removed) bySid.delete(sid);
  store.feed = keptFeed(bySid.values());
  return added;
}

/** The feed as it is kept: newest first (the later relay seq first at the same time), capped. */
export function keptFeed(entries: Iterable<FeedEntry>): FeedEntry[] {
  return [...entries].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : b.seq - a.seq)).slice(0, LIMITS.feedEntries);
}

type Verdict = { ok: true; unsigned: boolean } | { ok: false };

/** Checks an item's own signature: against the pinned key of its sender, or for "base" any key of
 * the roster. An item without one (or from a sender whose key hasn't arrived) is taken but
 * marked unsigned; one whose signature fails is refused. */
async function checkItemSig(item: Obj, from: string, input: ReadInput, store: CrewFeedStore, ownKey?: string): Promise<Verdict> {
  const sig = item.sig;
  if (sig === undefined) return { ok: true, unsigned: true };
  if (typeof sig !== "string") return { ok: false };
  const keys = ownKey ? [ownKey] : from === "base" ? input.baseKeys : [store.pinned[from] ?? ""].filter(Boolean);
  if (keys.length === 0) return { ok: true, unsigned: true };
  const text = signedText(item);
  for (const k of keys) if (await verifyPayload(k, text, sig)) return { ok: true, unsigned: false };
  return { ok: false };
}

/** Why a profile is refused, or null when it is taken. */
async function profileProblem(item: CrewItem, input: ReadInput, store: CrewFeedStore): Promise<string | "forgedBase" | "unjudged" | null> {
  const b = isObj(item.body) ? item.body : {};
  const name = item.from === "base" ? "Base" : str(b.name) || nameOf(item.from, input.crew, store);
  if (item.from !== "base" && !input.crew.some((m) => m.id === item.from)) return relayTexts.profileOutsider(name);
  const signKey = str(b.signKey);
  const boxKey = str(b.boxKey);
  const boxKeySig = str(b.boxKeySig);
  if (rawLength(signKey) !== 65 || rawLength(boxKey) !== 65 || rawLength(boxKeySig) !== 64) return relayTexts.profileBadSig(name);
  if (!(await verifyPayload(signKey, `${BOX_KEY_PREFIX}${item.from}:${boxKey}`, boxKeySig))) return relayTexts.profileBadSig(name);
  // Anyone holding the crew key can post a profile named "base"; every phone would then wrap its
  // position for that key. Only a key the production's signed roster names may be Base.
  // Without the roster (no verified pack here yet) nobody can be vouched for: the profile waits
  // for a later read, and nobody is told of a forgery that can't be judged.
  if (item.from === "base") return input.baseKeys.includes(signKey) ? null : input.baseKeys.length ? "forgedBase" : "unjudged";
  const pinned = store.pinned[item.from];
  if (pinned && pinned !== signKey) return relayTexts.profileChangedKey(name);
  return null;
}

export async function relayRead(input: ReadInput): Promise<ReadResult> {
  const { files, shootId, values } = input;
  const auth: RelayAuth = { relayId: values.relayId, token: values.readToken };
  const store = await loadStore(shootId, files);
  const cur = await loadCursor(shootId, files);
  const result: ReadResult = { store, added: 0, days: [], notes: [], republishBase: false, badSignatures: 0, unopened: 0 };
  for (let page = 0; page < LIMITS.pagesPerRead; page++) {
    const got = await input.api.getItems(auth, cur.cursor);
    const highest = new Map<string, (typeof got.items)[number]>();
    for (const row of got.items) {
      const had = highest.get(row.id);
      if (!had || row.seq > had.seq) highest.set(row.id, row);
    }
    const fresh = [...highest.values()].filter((r) => r.seq > (cur.seen[r.id] ?? -Infinity)).sort((a, b) => a.seq - b.seq);
    for (const r of fresh) cur.seen[r.id] = r.seq;
    const ids = Object.keys(cur.seen);
    if (ids.length > LIMITS.seenIds) {
      ids.sort((a, b) => cur.seen[a] - cur.seen[b]);
      for (const id of ids.slice(0, ids.length - LIMITS.seenIds)) delete cur.seen[id];
    }
    cur.cursor = Math.max(cur.cursor, got.next);

    const entries: FeedEntry[] = [];
    const removed = new Set<string>();
    for (const row of fresh) {
      if (row.del || row.data === undefined) {
        removed.add(row.id);
        continue;
      }
      let raw: Obj;
      try {
        const opened = await openItem(values, row.id, row.data);
        if (!isObj(opened) || typeof opened.kind !== "string" || typeof opened.id !== "string") throw new Error("not an item");
        if ((await itemIdOf(values, opened.kind, opened.id)) !== row.id) throw new Error("moved item");
        raw = opened;
      } catch {
        result.unopened++;
        continue;
      }
      const item: CrewItem = { v: 1, kind: raw.kind as string, id: raw.id as string, from: str(raw.from), at: str(raw.at), body: raw.body };
      // A profile's own checks come first so its refusal is worded; once taken, its key is the
      // one its item signature must match.
      const problem = item.kind === "profile" ? await profileProblem(item, input, store) : null;
      if (problem === "forgedBase") {
        result.notes.push(relayTexts.forgedBase);
        result.republishBase = true;
        continue;
      }
      if (problem === "unjudged") continue;
      if (problem) {
        result.notes.push(problem);
        continue;
      }
      const ownKey = item.kind === "profile" && isObj(item.body) ? str(item.body.signKey) : undefined;
      const verdict = await checkItemSig(raw, item.from, input, store, ownKey);
      if (!verdict.ok) {
        result.badSignatures++;
        continue;
      }
      if (item.kind === "day") {
        if (item.from === "base") continue;
        const member = input.crew.find((m) => m.id === item.from);
        if (!member) {
          result.notes.push(relayTexts.dayOutsider(item.from));
          continue;
        }
        const out = assembleDay(store, item);
        if (out.note) result.notes.push(out.note);
        if (out.complete) {
          const name = nameOf(item.from, input.crew, store);
          try {
            if (await input.storeDay(item.from, name, out.complete.date, out.complete.gpx)) result.days.push(`${name} ${out.complete.date}`);
          } catch (e) {
            result.notes.push(relayTexts.dayFailed(name, out.complete.date, e instanceof Error ? e.message : String(e)));
          }
        }
        continue;
      }
      if (item.kind === "profile") {
        const b = item.body as Obj;
        store.profiles[item.from] = {
          memberId: item.from, name: str(b.name), role: str(b.role), deviceId: str(b.deviceId),
          signKey: str(b.signKey), boxKey: str(b.boxKey), at: item.at,
        };
        if (item.from !== "base") store.pinned[item.from] ??= str(b.signKey);
        if (item.from === "base") continue;
      }
      entries.push({ sid: row.id, seq: row.seq, kind: item.kind, id: item.id, from: item.from, at: item.at, body: item.body,
        ...(verdict.unsigned ? { unsigned: true as const } : {}) });
    }
    result.added += mergeFeed(store, entries, removed);
    await saveStore(shootId, store, files);
    await saveCursor(shootId, cur, files);
    if (!got.more) break;
  }
  if (result.badSignatures > 0) result.notes.push(relayTexts.badItemSig(result.badSignatures));
  if (result.unopened > 0) result.notes.push(relayTexts.unopened(result.unopened));
  return result;
}

