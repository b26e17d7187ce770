// What the screens do with the relay: switch Crew online on, join, end, send, publish this
// computer's Base profile and read the crew map.
import { RelayApi, type RelayAuth } from "./api";
import { boxPrivateKey, openFix, openPositionEnvelope, sealItem, type Fix } from "./blobs";
import { newUuid, randomBytes, toBase64Url } from "./bytes";
import { decodeK, deriveRelayValues, itemIdOf, slotOf, tokenHash, type RelayValues } from "./keys";
import { newBoxKeys, newToken, parseSecret, type RelaySecret } from "./secret";
import { BOX_KEY_PREFIX, LIMITS } from "./settings";
import { relayTexts } from "./texts";
import { keptFeed, nameOf, saveCursor, saveStore, emptyStore, type CrewFeedStore, type CrewItem, type CrewMember, type CrewProfile, type FeedEntry } from "./feed";
import { EDITING_ROLES, signPayload, type ProductionIdentity } from "../signing";
import type { AppFiles } from "../shootSync";

export interface RelayHost {
  files: AppFiles;
  save(shootId: string, secret: string): Promise<unknown>;
  load(shootId: string): Promise<string | null>;
  forget(shootId: string): Promise<unknown>;
  fetch?: typeof fetch;
}

export const apiOf = (secret: { url: string }, host: { fetch?: typeof fetch }) => new RelayApi(secret.url, host.fetch);

/** Opens the key of a secret; its derived relay id must be the one stored beside it. */
export async function openSecret(secret: RelaySecret): Promise<RelayValues> {
  const v = await deriveRelayValues(decodeK(secret.K));
  if (v.relayId !== secret.relayId) throw new Error(relayTexts.keyMismatch);
  return v;
}

/** Seals an item for the relay; with an identity, its signature goes inside the encryption,
 * where readers that don't know it simply ignore the extra key. */
export async function sealFor(v: RelayValues, item: CrewItem, identity?: ProductionIdentity | null): Promise<{ id: string; data: string; item: CrewItem }> {
  const plain: CrewItem = { v: 1, kind: item.kind, id: item.id, from: item.from, at: item.at, body: item.body };
  if (identity) plain.sig = (await signPayload(identity, JSON.stringify(plain))).sig;
  const id = await itemIdOf(v, plain.kind, plain.id);
  return { id, data: await sealItem(v, id, plain), item: plain };
}

export async function baseProfileItem(secret: RelaySecret, identity: ProductionIdentity, now = new Date()): Promise<CrewItem> {
  const boxKeySig = (await signPayload(identity, `${BOX_KEY_PREFIX}base:${secret.boxPub}`)).sig;
  return {
    v: 1, kind: "profile", id: "base", from: "base", at: now.toISOString(),
    body: { name: "Base", role: "base", deviceId: secret.deviceId, signKey: identity.publicKey, boxKey: secret.boxPub, boxKeySig },
  };
}

export async function publishBaseProfile(secret: RelaySecret, identity: ProductionIdentity, host: { fetch?: typeof fetch }): Promise<void> {
  const v = await openSecret(secret);
  const sealed = await sealFor(v, await baseProfileItem(secret, identity), identity);
  await apiOf(secret, host).putItems({ relayId: v.relayId, token: v.writeToken }, [{ id: sealed.id, data: sealed.data }]);
}

export interface SwitchedOn {
  secret: RelaySecret;
  relay: { url: string; relayId: string };
  message: string;
}

export async function relaySwitchOn(shootId: string, identity: ProductionIdentity | null, url: string, host: RelayHost): Promise<SwitchedOn> {
  if (!identity || !EDITING_ROLES.includes(identity.role)) throw new Error(relayTexts.onlyEditors);
  if (!shootId) throw new Error(relayTexts.saveFirst);
  const k = randomBytes(32);
  const owner = newToken();
  const v = await deriveRelayValues(k);
  await new RelayApi(url, host.fetch).createShoot(v.relayId, await tokenHash(v.readToken), await tokenHash(v.writeToken), await tokenHash(owner));
  const secret: RelaySecret = { v: 1, url, relayId: v.relayId, K: toBase64Url(k), owner, ...(await newBoxKeys()) };
  await host.save(shootId, JSON.stringify(secret));
  await publishBaseProfile(secret, identity, host).catch(() => undefined);
  return { secret, relay: { url, relayId: v.relayId }, message: relayTexts.switchedOn };
}

const INVITE = /#([A-Za-z0-9_-]{22})\.([A-Za-z0-9_-]{43})$/;

/** The relay id and key of an invite link, or null when the text isn't one. */
export function parseInvite(link: string): { relayId: string; K: string } | null {
  const m = INVITE.exec(link.trim());
  return m ? { relayId: m[1], K: m[2] } : null;
}

export function inviteLink(page: string, secret: RelaySecret): string {
  return `${page.replace(/#.*$/, "")}#${secret.relayId}.${secret.K}`;
}

export async function relayJoin(shootId: string, relayId: string, k: string, url: string, identity: ProductionIdentity | null,
  host: RelayHost): Promise<{ secret: RelaySecret; message: string }> {
  const v = await deriveRelayValues(decodeK(k));
  if (v.relayId !== relayId) throw new Error(relayTexts.keyNotShoots);

  const held = parseSecret(await host.load(shootId));
  let secret: RelaySecret;
  if (held && held.relayId === relayId) secret = held;
  else {
    secret = { v: 1, url, relayId, K: k, ...(await newBoxKeys()) };
    await host.save(shootId, JSON.stringify(secret));
  }
  if (identity) await publishBaseProfile(secret, identity, host).catch(() => undefined);
  return { secret, message: relayTexts.joined };
}

/** Joining from an invite link, refused before anything is stored when it names another shoot. */
export async function joinFromInvite(shootId: string, shootRelayId: string, link: string, url: string, identity: ProductionIdentity | null, host: RelayHost) {
  const parsed = parseInvite(link);
  if (!parsed || parsed.relayId !== shootRelayId) throw new Error(relayTexts.wrongInvite);
  return relayJoin(shootId, parsed.relayId, parsed.K, url, identity, host);
}

export async function relayEnd(shootId: string, secret: RelaySecret, host: RelayHost): Promise<string> {
  if (!secret.owner) throw new Error(relayTexts.onlyOwnerEnds);
  const v = await openSecret(secret);
  await apiOf(secret, host).endShoot({ relayId: v.relayId, token: secret.owner });
  await host.forget(shootId);
  await saveStore(shootId, emptyStore(), host.files);
  await saveCursor(shootId, { cursor: 0, seen: {} }, host.files);
  return relayTexts.ended;
}

/** Sends items (signed by `identity`), adds them to the local feed and alerts the phones.
 * Answers the phones alerted; a failed alert counts as none. */
export async function relaySend(shootId: string, secret: RelaySecret, items: CrewItem[], identity: ProductionIdentity | null,
  store: CrewFeedStore, host: RelayHost): Promise<number> {
  const v = await openSecret(secret);
  const auth: RelayAuth = { relayId: v.relayId, token: v.writeToken };
  const api = apiOf(secret, host);
  const sealed = await Promise.all(items.map((i) => sealFor(v, i, identity)));
  const entries: FeedEntry[] = [];
  for (let i = 0; i < sealed.length; i += LIMITS.itemsPerPut) {
    const batch = sealed.slice(i, i + LIMITS.itemsPerPut);
    const seq = (await api.putItems(auth, batch.map(({ id, data }) => ({ id, data })))) ?? 0;
    for (const s of batch) entries.push({ sid: s.id, seq, kind: s.item.kind, id: s.item.id, from: s.item.from, at: s.item.at, body: s.item.body });
  }
  const bySid = new Map(store.feed.map((e) => [e.sid, e]));
  for (const e of entries) bySid.set(e.sid, e);
  store.feed = keptFeed(bySid.values());
  await saveStore(shootId, store, host.files);
  try {
    return await api.notify(auth, false);
  } catch {
    return 0;
  }
}

export function makeNotice(text: string, now = new Date()): CrewItem {
  const id = newUuid();
  return { v: 1, kind: "notice", id, from: "base", at: now.toISOString(), body: { id, text: text.trim(), by: "Base", time: now.getTime() } };
}

export interface PackDay {
  date: string;
  title?: string;
  type?: string;
  items?: { time?: string; who?: string; what?: string }[];
  overnight?: string;
  notes?: string;
}

export function makeDayPlan(day: PackDay, timeZone: string, previousId: string | undefined, now = new Date()): CrewItem {
  const id = previousId || newUuid();
  const type = (day.type ?? "").trim();
  const lines: string[] = [];
  for (const s of day.items ?? []) {
    const who = (s.who ?? "").trim();
    const what = (s.what ?? "").trim();
    const time = (s.time ?? "").trim();
    if (!who && !what) continue;
    const head = [time, who].filter(Boolean).join(" ");
    lines.push(head && what ? `${head}: ${what}` : head || what);
  }
  if (day.overnight?.trim()) lines.push(`Overnight: ${day.overnight.trim()}`);
  if (day.notes?.trim()) lines.push("", day.notes.trim());
  return {
    v: 1, kind: "dayPlan", id, from: "base", at: now.toISOString(),
    body: {
      id, day: day.date, title: day.title?.trim() || (type ? type[0].toUpperCase() + type.slice(1) : ""),
      timeZone: timeZone || "UTC", stops: [], calls: [], notes: lines.join("\n"),
    },
  };
}

export interface CrewPosition {
  memberId: string;
  name: string;
  role: string;
  fix: Fix;
}

export interface CrewMap {
  positions: CrewPosition[];
  notes: string[];
  notSharing: string[];
}

/** The crew map now: never stored, read again while it is shown. */
export async function relayPositions(secret: RelaySecret, store: CrewFeedStore, crew: CrewMember[], host: { fetch?: typeof fetch }): Promise<CrewMap> {
  const v = await openSecret(secret);
  const rows = await apiOf(secret, host).getPositions({ relayId: v.relayId, token: v.readToken });
  const priv = await boxPrivateKey(secret.boxD, secret.boxPub);
  const out: CrewMap = { positions: [], notes: [], notSharing: [] };
  const sharing = new Set<string>();
  for (const row of rows) {
    let env;
    try {
      env = await openPositionEnvelope(v, row.slot, row.data);
    } catch {
      continue;
    }
    if (env.from === "base") continue;
    if ((await slotOf(v, env.from)) !== row.slot) {
      out.notes.push(relayTexts.slotMismatch);
      continue;
    }
    sharing.add(env.from);
    const name = nameOf(env.from, crew, store);
    if (!env.wraps.base) {
      out.notes.push(relayTexts.notSharingWithYou(name));
      continue;
    }
    const profile: CrewProfile | undefined = store.profiles[env.from];
    if (!profile?.boxKey) {
      out.notes.push(relayTexts.noProfileYet(name));
      continue;
    }
    try {
      const fix = await openFix(v.relayId, env, "base", priv, profile.boxKey);
      out.positions.push({ memberId: env.from, name, role: profile.role, fix });
    } catch {
      out.notes.push(relayTexts.notSharingWithYou(name));
    }
  }
  out.notSharing = crew.filter((m) => !sharing.has(m.id)).map((m) => m.name || m.id);
  return out;
}

