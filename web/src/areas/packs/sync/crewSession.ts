// Crew online for the current shoot as the panel runs it: the key this computer holds, who may
// speak as Base, one read at a time, and sends one at a time.
import { signal } from "@preact/signals";
import { commandClient } from "../../../client/commands";
import { errorText } from "../../../client/errors";
import { logActivity } from "../../../shell/activity";
import { crewRelayAddress } from "../../../shell/config";
import { RelayApi } from "../../../crew/relay/api";
import { emptyStore, loadStore, nameOf, relayRead, saveStore, type CrewFeedStore, type CrewMember, type ReadResult } from "../../../crew/relay/feed";
import { makeDayPlan, makeNotice, openSecret, publishBaseProfile, relayPositions, relaySend, type CrewMap, type PackDay, type RelayHost } from "../../../crew/relay/operations";
import { parseSecret, type RelaySecret } from "../../../crew/relay/secret";
import { shotList } from "../../../crew/relay/sentences";
import { relayTexts } from "../../../crew/relay/texts";
import { change, jobPath, state } from "../../../job/store";
import { appFiles } from "../../../crew/shootSync";
import type { CurrentShoot } from "../context";
import { loadCurrentPack } from "../context";
import { loadIdentity } from "../production";
import type { ProductionIdentity } from "../signing";

// The open session follows the key as it is saved or forgotten here (an invite link pasted in
// the pack's settings, say), so the crew panel offers Read now at once, not after reopening.
const keyNow = (shootId: string, secret: RelaySecret | null) => {
  const s = session.value;
  if (s && s.shoot.shootId === shootId) session.value = { ...s, secret };
};

export const relayHost: RelayHost = {
  files: appFiles,
  save: async (id, s) => {
    await commandClient.crewRelaySave(id, s);
    keyNow(id, parseSecret(s));
  },
  load: (id) => commandClient.crewRelayLoad(id),
  forget: async (id) => {
    await commandClient.crewRelayForget(id);
    keyNow(id, null);
  },
};

export interface CrewSession {
  shoot: CurrentShoot;
  secret: RelaySecret | null;
  identity: ProductionIdentity | null;
  crew: CrewMember[];
  baseKeys: string[];
  days: PackDay[];
}

export const session = signal<CrewSession | null>(null);
export const store = signal<CrewFeedStore>(emptyStore());
export const reading = signal(false);
export const sending = signal(false);
export const crewNote = signal<{ text: string; warn: boolean } | null>(null);
export const lastRead = signal(0);
export const crewMap = signal<CrewMap | null>(null);

export async function openSession(shoot: CurrentShoot): Promise<CrewSession> {
  const secret = parseSecret(await commandClient.crewRelayLoad(shoot.shootId).catch(() => null));
  const identity = shoot.productionId ? await loadIdentity(shoot.productionId).catch(() => null) : null;
  const { pack, roster } = await loadCurrentPack(shoot).catch(() => ({ pack: null, roster: undefined }));
  const baseKeys = roster ? [roster.owner.key, ...roster.editors.map((e) => e.key)] : [];
  // Without a verified roster this computer can still vouch for its own Base profile.
  if (identity && !roster) baseKeys.push(identity.publicKey);
  const crew = shoot.members.map((m) => ({ id: m.id, name: m.name }));
  const days = (Array.isArray(pack?.days) ? pack.days : shoot.days) as PackDay[];
  const s: CrewSession = { shoot, secret, identity, crew, baseKeys, days };
  session.value = s;
  store.value = await loadStore(shoot.shootId, appFiles);
  return s;
}

/** One read; a read asked for while one runs is dropped. `quiet` reads say nothing unless
 * something arrived, and nothing at all on failure. */
export async function readCrew(quiet: boolean, onDays?: () => void): Promise<ReadResult | null> {
  const s = session.value;
  if (!s?.secret || reading.value) return null;
  reading.value = true;
  lastRead.value = Date.now();
  try {
    const values = await openSecret(s.secret);
    const r = await relayRead({
      shootId: s.shoot.shootId, values, api: new RelayApi(s.secret.url), files: appFiles, crew: s.crew, baseKeys: s.baseKeys,
      storeDay: (memberId, name, day, gpx) => commandClient.crewRelayDay(s.shoot.shootId, memberId, name, day, gpx),
    });
    store.value = r.store;
    handShotList();
    if (r.republishBase && s.identity) await publishBaseProfile(s.secret, s.identity, relayHost).catch(() => undefined);
    for (const n of r.notes) logActivity(relayTexts.logNote(n), "warn");
    if (r.days.length) {
      logActivity(relayTexts.logDays(r.days));
      onDays?.();
    }
    if (!quiet || r.added > 0 || r.days.length > 0) crewNote.value = { text: relayTexts.readResult(r.added, r.days.length), warn: r.notes.length > 0 };
    return r;
  } catch (e) {
    if (!quiet) crewNote.value = { text: errorText(e), warn: true };
    return null;
  } finally {
    reading.value = false;
  }
}

async function send(items: Parameters<typeof relaySend>[2], done: (n: number) => string, log: string): Promise<boolean> {
  const s = session.value;
  if (!s?.secret || sending.value) return false;
  sending.value = true;
  try {
    const current = { ...store.value, feed: [...store.value.feed] };
    const n = await relaySend(s.shoot.shootId, s.secret, items, s.identity, current, relayHost);
    store.value = current;
    crewNote.value = { text: done(n), warn: false };
    logActivity(log);
    return true;
  } catch (e) {
    crewNote.value = { text: errorText(e), warn: true };
    return false;
  } finally {
    sending.value = false;
  }
}

export const sendNotice = (text: string) => send([makeNotice(text)], relayTexts.noticeSent, relayTexts.logNotice);

export async function sendDayPlan(day: PackDay): Promise<boolean> {
  const s = session.value;
  if (!s) return false;
  const item = makeDayPlan(day, s.shoot.timeZone, store.value.planIds[day.date]);
  const ok = await send([item], (n) => relayTexts.planSent(day.date, n), relayTexts.logPlan(day.date));
  if (ok) {
    store.value = { ...store.value, planIds: { ...store.value.planIds, [day.date]: item.id } };
    await saveStore(s.shoot.shootId, store.value, appFiles);
  }
  return ok;
}

export async function readMap(): Promise<void> {
  const s = session.value;
  if (!s?.secret) return;
  try {
    crewMap.value = await relayPositions(s.secret, store.value, s.crew, relayHost);
  } catch (e) {
    crewNote.value = { text: errorText(e), warn: true };
  }
}

export const shotTime = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
};

/** The crew's shot list goes into the open job, whose shoot report prints it. */
export function handShotList(): void {
  if (!jobPath.value) return;
  const lines = shotList(store.value.feed, shotTime).map((x) => x.line);
  if (!lines.length || lines.join("\n") === state.value.crewShotList.join("\n")) return;
  change((s) => void (s.crewShotList = lines));
}

export const memberName = (id: string) => nameOf(id, session.value?.crew ?? [], store.value);

export const defaultRelay = () => crewRelayAddress();
