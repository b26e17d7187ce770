// The Briefing packs screen's state and every step that changes it. The production file is the
// record: the screen edits it in memory and "Save" writes it whole; the signing identity stays
// in the credential store. A pack file is written before the shoot's history changes, so a
// failed save never leaves a version recorded that nobody has.
import { signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { askConfirm, chooseOpen, chooseSave } from "../../client/native";
import { invoke } from "../../client/transport";
import { logActivity } from "../../shell/activity";
import { noChangesText, packChanges } from "./changes";
import { currentShootSummary, packBase64, SHOOT_CURRENT_FILE, SHOOT_PUBLISHED } from "./context";
import { openPack, type OpenPackResult } from "./openPack";
import { keepIdentity, loadIdentity, productionDefaults, setUpProduction, type ProductionDefaults } from "./production";
import { buildPersonalPack, personalFileName, personalId } from "./personal";
import { buildPublishedPack } from "./publish";
import { findReceipts, mergeReceipts, noReceiptsText } from "./receipts";
import { addEditor, editRequest, productionFileText, readProductionFile, removeEditor, type Roster } from "./roster";
import { goesOut, newShoot, packName, rowId, worthALook, type Obj, type ShootEntry } from "./shoot";
import { makeIdentity, packFingerprint, sha256Hex, base64ToBytes, type ProductionIdentity, type SignedObject } from "./signing";

export interface ProductionState {
  path: string | null;
  production: Roster["production"];
  roster: Roster;
  signedRoster: SignedObject;
  defaults: ProductionDefaults;
  shoots: ShootEntry[];
  identity: ProductionIdentity | null;
  fingerprint: string;
  dirty: boolean;
  /** This computer asked the owner to be added and is waiting. */
  requested?: string;
}

export type Note = { text: string; tone: "ok" | "warn" | "error"; reveal?: string };

export const prod = signal<ProductionState | null>(null);
export const note = signal<Note | null>(null);
export const selected = signal<number>(0);
export const opened = signal<{ file: string; result: OpenPackResult } | null>(null);
export const recent = signal<string[]>(readRecent());

const PRODUCTION_FILTER = [{ name: "Mavikord production", extensions: ["mkproduction"] }];
const PACK_FILTER = [{ name: "Mavikord briefing pack", extensions: ["mkpack"] }];
const REQUEST_FILTER = [{ name: "Mavikord edit request", extensions: ["mkrequest"] }];
const DOCUMENT_EXTENSIONS = ["pdf", "jpg", "jpeg", "png", "heic", "docx", "xlsx"];
const TICKET_EXTENSIONS = ["pdf", "jpg", "jpeg", "png", "heic"];
const RECENT_KEY = "shootPacksRecent";

export const packTexts = {
  closeGuard: "Close without saving the changes to this production?",
  couldntOpen: (file: string, error: string) => `Couldn't open ${file}: ${error}`,
  couldntSave: (error: string) => `Couldn't save the production file: ${error}`,
  onlyEditorsPublish: "Only the production manager and the coordinator can publish. See Editors.",
  requestSaved: (file: string, owner: string) => `Send ${file} to ${owner}. When they've added you, open the production file they send back.`,
  waiting: (owner: string) => `Waiting for ${owner} to add you. Open the production file they send back.`,
  added: (name: string, production: string) => `${name} can now publish packs. Send them the production file (${production}.mkproduction).`,
  removed: (name: string) => `${name} can't publish any more. Phones refuse their packs once they have this list.`,
  published: (file: string) =>
    `Saved ${file}. Send it to the crew by WhatsApp, email, AirDrop or a shared drive; anyone can forward it, and phones check it came from this production.`,
  personalSaved: (file: string, person: string) => `Saved ${file}. Send it to ${person} only.`,
  noRelayKey: "This computer doesn't hold the crew online key, so this version goes out without it: phones that already joined keep working, new ones can't join until it's published from a computer that holds it (or with the invite link).",
  receipts: (n: number, other: number) =>
    `${n} new receipt${n === 1 ? "" : "s"}${other > 0 ? `; ${other} for other shoots left out` : ""}. Save the production file to keep them.`,
} as const;

function readRecent(): string[] {
  try {
    const v = JSON.parse(globalThis.localStorage?.getItem(RECENT_KEY) ?? "[]") as unknown;
    return Array.isArray(v) ? v.filter((p): p is string => typeof p === "string").slice(0, 8) : [];
  } catch {
    return [];
  }
}

export function remember(path: string): void {
  recent.value = [path, ...recent.value.filter((p) => p !== path)].slice(0, 8);
  try {
    globalThis.localStorage?.setItem(RECENT_KEY, JSON.stringify(recent.value));
  } catch {
    // a full or absent storage only loses the recent list
  }
}

// The browser bridge has no file dialogs: there the browser's own question asks for the path.
function typedPath(failure: unknown, title: string, suggested = ""): string | null {
  if (typeof window === "undefined" || typeof window.prompt !== "function") throw failure;
  const typed = window.prompt(`${title}: ${errorText(failure)}`, suggested);
  return typed && typed.trim() !== "" ? typed.trim() : null;
}

export async function pickSave(options: { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null> {
  try {
    return await chooseSave(options);
  } catch (e) {
    return typedPath(e, options.title, options.defaultPath);
  }
}

async function pickOpen(options: { title: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null> {
  try {
    const p = await chooseOpen(options);
    return typeof p === "string" ? p : null;
  } catch (e) {
    return typedPath(e, options.title);
  }
}

/** Files from the open dialog (several at once), or one typed where there is none. */
export async function pickFiles(options: { title: string; filters: { name: string; extensions: string[] }[] }): Promise<string[]> {
  try {
    const p = await chooseOpen({ ...options, multiple: true });
    return Array.isArray(p) ? p : p ? [p] : [];
  } catch (e) {
    const typed = typedPath(e, options.title);
    return typed ? [typed] : [];
  }
}

/** A folder from the open dialog, or typed where there is none. */
export async function pickFolder(title: string): Promise<string | null> {
  try {
    const p = await chooseOpen({ title, directory: true });
    return (Array.isArray(p) ? p[0] : p) ?? null;
  } catch (e) {
    return typedPath(e, title);
  }
}

const fileName = (path: string) => path.split(/[\\/]/).pop() || path;
const show = (text: string, tone: Note["tone"] = "ok", reveal?: string) => (note.value = { text, tone, ...(reveal ? { reveal } : {}) });
const today = () => new Date().toISOString().slice(0, 10);

function parseRoster(signed: SignedObject): Roster {
  return JSON.parse(signed.payload) as Roster;
}

/** The roster entry of the person at this computer, or null when they aren't on it. */
export function me(p: ProductionState): Roster["owner"] | null {
  if (!p.identity) return null;
  return [p.roster.owner, ...p.roster.editors].find((e) => e.key === p.identity!.publicKey) ?? null;
}
export const isOwner = (p: ProductionState) => !!p.identity && p.identity.publicKey === p.roster.owner.key;
export const canEdit = (p: ProductionState) => me(p) !== null;

function docOf(p: ProductionState): Record<string, unknown> {
  return { production: p.production, roster: p.signedRoster, defaults: p.defaults, shoots: p.shoots };
}

async function writeProduction(p: ProductionState, path: string): Promise<void> {
  await commandClient.writeTextFile(path, productionFileText(docOf(p)));
}

// ----- the production -----

export async function setUp(name: string, company: string, yourName: string): Promise<boolean> {
  try {
    const { identity, doc, roster } = await setUpProduction(name, company, yourName);
    await keepIdentity(doc.production.id, identity);
    prod.value = {
      path: null, production: doc.production, roster, signedRoster: doc.roster, defaults: doc.defaults, shoots: [],
      identity, fingerprint: await packFingerprint(identity.publicKey), dirty: true,
    };
    selected.value = 0;
    await save();
    return true;
  } catch (e) {
    show(errorText(e), "error");
    return false;
  }
}

export async function openProduction(path: string): Promise<boolean> {
  try {
    const text = await commandClient.readTextFile(path);
    const doc = readProductionFile(text);
    const roster = parseRoster(doc.roster);
    const identity = await loadIdentity(doc.production.id);
    const defaults = (doc.defaults as ProductionDefaults | undefined) ?? productionDefaults();
    prod.value = {
      path, production: doc.production, roster, signedRoster: doc.roster, defaults,
      shoots: Array.isArray(doc.shoots) ? (doc.shoots as ShootEntry[]) : [], identity,
      fingerprint: await packFingerprint(roster.owner.key), dirty: false,
    };
    selected.value = 0;
    note.value = null;
    remember(path);
    return true;
  } catch (e) {
    show(packTexts.couldntOpen(fileName(path), errorText(e)), "error");
    return false;
  }
}

export async function chooseProduction(): Promise<void> {
  try {
    const path = await pickOpen({ title: "Open a production file", filters: PRODUCTION_FILTER });
    if (path) await openProduction(path);
  } catch (e) {
    show(errorText(e), "error");
  }
}

/** Writes the production file (asking where for a new one); false when cancelled or failed. */
export async function save(): Promise<boolean> {
  const p = prod.value;
  if (!p) return false;
  try {
    const path = p.path ?? (await pickSave({ title: "Save the production file", defaultPath: `${p.production.name}.mkproduction`, filters: PRODUCTION_FILTER }));
    if (!path) return false;
    await writeProduction(p, path);
    if (prod.value === p || prod.value?.production.id === p.production.id) prod.value = { ...prod.value!, path, dirty: false };
    remember(path);
    return true;
  } catch (e) {
    show(packTexts.couldntSave(errorText(e)), "error");
    return false;
  }
}

/** Asks before unsaved changes are dropped; true when the production may be closed. */
export async function mayClose(): Promise<boolean> {
  if (!prod.value?.dirty) return true;
  return askConfirm(packTexts.closeGuard, { title: "Briefing packs", kind: "warning", okLabel: "Close without saving", cancelLabel: "Cancel" });
}

let guardInstalled = false;

/** Closing the window with unsaved changes to the production asks first, as closing the screen does. */
export function installPacksCloseGuard(): void {
  if (guardInstalled || typeof window === "undefined") return;
  guardInstalled = true;
  const before = window.__mavikordCloseRequested;
  window.__mavikordCloseRequested = () => {
    if (before?.()) return true;
    if (!prod.value?.dirty) return false;
    void mayClose().then((close) => close && invoke("plugin:window|destroy", {}).catch(() => {}));
    return true;
  };
}

/** "Other production": saves first, and stays when that fails or is cancelled. */
export async function otherProduction(): Promise<void> {
  if (prod.value?.dirty && !(await save())) return;
  prod.value = null;
  note.value = null;
}

function change(f: (p: ProductionState) => ProductionState): void {
  const p = prod.value;
  if (p) prod.value = { ...f(p), dirty: true };
}

// ----- editors -----

export async function askToEdit(name: string): Promise<void> {
  const p = prod.value;
  if (!p || name.trim() === "") return;
  try {
    const identity = await makeIdentity(name.trim(), "coordinator");
    await keepIdentity(p.production.id, identity);
    const file = `${identity.name} – ${p.production.name}.mkrequest`;
    const path = await pickSave({ title: "Save the edit request", defaultPath: file, filters: REQUEST_FILTER });
    prod.value = { ...p, identity };
    if (!path) return;
    await commandClient.writeTextFile(path, JSON.stringify(editRequest(identity, p.production.id), null, 1));
    prod.value = { ...prod.value!, requested: p.roster.owner.name };
    show(packTexts.requestSaved(fileName(path), p.roster.owner.name), "ok", path);
  } catch (e) {
    show(errorText(e), "error");
  }
}

async function afterRosterChange(roster: Roster, signed: SignedObject, sentence: string): Promise<void> {
  change((p) => ({ ...p, roster, signedRoster: signed }));
  if (await save()) show(sentence);
}

export async function addEditorFrom(path: string): Promise<void> {
  const p = prod.value;
  if (!p || !p.identity) return;
  try {
    const text = await commandClient.readTextFile(path);
    const { roster, signed } = await addEditor(p.identity, p.roster, text);
    const added = roster.editors[roster.editors.length - 1]!;
    await afterRosterChange(roster, signed, packTexts.added(added.name, p.production.name));
  } catch (e) {
    show(errorText(e), "error");
  }
}

export async function chooseEditRequest(): Promise<void> {
  const path = await pickOpen({ title: "Open an edit request", filters: REQUEST_FILTER }).catch(() => null);
  if (path) await addEditorFrom(path);
}

export async function dropEditor(key: string): Promise<void> {
  const p = prod.value;
  if (!p) return;
  const who = p.roster.editors.find((e) => e.key === key);
  try {
    if (!p.identity) throw new Error("Only the production manager who set up this production can remove editors.");
    const { roster, signed } = await removeEditor(p.identity, p.roster, key);
    await afterRosterChange(roster, signed, packTexts.removed(who?.name ?? ""));
  } catch (e) {
    show(errorText(e), "error");
  }
}

// ----- shoots -----

export function addShoot(input: { name: string; from: string; to: string; timeZone: string }): string | null {
  const p = prod.value;
  if (!p) return null;
  try {
    const entry = newShoot(p.production, p.defaults, input);
    change((q) => ({ ...q, shoots: [...q.shoots, entry] }));
    selected.value = p.shoots.length;
    return null;
  } catch (e) {
    return errorText(e);
  }
}

/** Changes the selected shoot's draft; only editors may. */
export function editDraft(index: number, f: (draft: Obj) => void): void {
  const p = prod.value;
  if (!p || !canEdit(p) || !p.shoots[index]) return;
  const shoots = p.shoots.slice();
  const draft = structuredClone(shoots[index]!.draft);
  f(draft);
  shoots[index] = { ...shoots[index]!, draft };
  change((q) => ({ ...q, shoots }));
}

export function editEntry(index: number, f: (entry: ShootEntry) => ShootEntry): void {
  const p = prod.value;
  if (!p || !canEdit(p) || !p.shoots[index]) return;
  const shoots = p.shoots.slice();
  shoots[index] = f(structuredClone(shoots[index]!));
  change((q) => ({ ...q, shoots }));
}

/** Files sent in any earlier version of the shoot (or of the person's pack). */
export function sentBefore(history: readonly Obj[]): Set<string> {
  return new Set(history.flatMap((h) => (Array.isArray(h.documents) ? (h.documents as Obj[]).map((d) => String(d.file ?? "")) : [])));
}

export async function attachDocument(index: number, kind: string, personIndex?: number): Promise<void> {
  const extensions = personIndex === undefined ? DOCUMENT_EXTENSIONS : TICKET_EXTENSIONS;
  const path = await pickOpen({ title: "Attach a document", filters: [{ name: "Documents", extensions }] }).catch(() => null);
  if (!path) return;
  try {
    const b64 = await commandClient.readFileBase64(path);
    const bytes = base64ToBytes(b64);
    if (!bytes) throw new Error("The file couldn't be read.");
    const hash = await sha256Hex(bytes);
    const name = fileName(path);
    const doc = { id: rowId(), title: name.replace(/\.[^.]*$/, ""), kind, file: hash, fileName: name, bytes: bytes.length,
      label: "", status: "draft", signedBy: [], covers: [] };
    editEntry(index, (e) => {
      if (personIndex === undefined) {
        e.files[hash] = { name, path };
        e.draft.documents = [...((e.draft.documents as Obj[]) ?? []), doc];
      } else {
        const person = e.personal[personIndex]!;
        person.files[hash] = { name, path };
        person.documents.push(doc);
      }
      return e;
    });
  } catch (e) {
    show(packTexts.couldntOpen(fileName(path), errorText(e)), "error");
  }
}

/** Reads the files going out with a version: everything not sent before, or everything when asked. */
async function filesFor(documents: readonly Obj[], here: Record<string, { path: string }>, before: Set<string>, includeOld: boolean):
    Promise<{ files: Record<string, string>; leftOut: string[] }> {
  const files: Record<string, string> = {};
  const leftOut: string[] = [];
  for (const d of documents) {
    const hash = String(d.file ?? "");
    if (!hash || hash in files) continue;
    const local = here[hash];
    if (before.has(hash) && !(includeOld && local)) {
      leftOut.push(hash);
      continue;
    }
    if (!local) throw new Error(`The file for ${String(d.title ?? "")} isn't on this computer.`);
    files[hash] = await commandClient.readFileBase64(local.path);
  }
  return { files, leftOut };
}

export function publishPreview(entry: ShootEntry): { goes: string; changes: string[]; checks: string[]; version: number } {
  const last = entry.history[entry.history.length - 1] ?? null;
  const lastVersion = typeof last?.version === "number" ? last.version : 0;
  const changes = packChanges(last, entry.draft);
  return {
    goes: goesOut(entry.draft), version: lastVersion + 1,
    changes: last && changes.length === 0 ? [noChangesText(lastVersion)] : changes,
    checks: worthALook(entry.draft, { attached: new Set(Object.keys(entry.files)), sentBefore: sentBefore(entry.history) }),
  };
}

/** The crew online section as it goes out: the relay key only in an Open pack, and only when
 * this computer holds the key for that relay shoot. */
async function relayFor(draft: Obj): Promise<{ relay: Obj | undefined; warning: string | null }> {
  const relay = draft.relay as Obj | undefined;
  if (!relay || !relay.relayId) return { relay, warning: null };
  const bare = { url: relay.url, relayId: relay.relayId };
  const level = (draft.security as Obj | undefined)?.level ?? "open";
  if (level !== "open") return { relay: bare, warning: null };
  const shootId = String((draft.sync as Obj | undefined)?.shootId ?? "");
  try {
    const text = shootId ? await commandClient.crewRelayLoad(shootId) : null;
    const secret = typeof text === "string" ? (JSON.parse(text) as Obj) : null;
    if (secret && secret.relayId === relay.relayId && typeof secret.K === "string") return { relay: { ...bare, K: secret.K }, warning: null };
  } catch {
    // no key held here: published without it, as below
  }
  return { relay: bare, warning: packTexts.noRelayKey };
}

export async function publish(index: number, noteText: string, includeOld: boolean): Promise<boolean> {
  const p = prod.value;
  const entry = p?.shoots[index];
  if (!p || !entry) return false;
  try {
    if (!canEdit(p) || !p.identity) throw new Error(packTexts.onlyEditorsPublish);
    const { relay, warning } = await relayFor(entry.draft);
    const draft = structuredClone(entry.draft);
    if (relay) draft.relay = relay;
    const { files, leftOut } = await filesFor((draft.documents as Obj[]) ?? [], entry.files, sentBefore(entry.history), includeOld);
    const { pack, text } = await buildPublishedPack({
      identity: p.identity, roster: p.roster, signedRoster: p.signedRoster, draft, history: entry.history, note: noteText.trim(),
      files, sentBefore: leftOut,
    });
    const version = pack.version as number;
    const name = packName(p.production.name, String(pack.title ?? ""), version);
    const path = await pickSave({ title: "Save the pack to send to the crew", defaultPath: `${name}.mkpack`, filters: PACK_FILTER });
    if (!path) return false;
    await commandClient.writeTextFile(path, text);
    // Only now, with the file written, does the shoot's history gain the version. The key of an
    // Open shoot's relay goes out in the file but is never kept in the production file.
    const kept = structuredClone(pack);
    if (kept.relay) delete (kept.relay as Obj).K;
    editEntry(index, (e) => ({ ...e, history: [...e.history, kept], draft: settleDocuments(e.draft, pack) }));
    await save();
    await storeCurrentShoot(pack, text, p, name);
    show(warning ? `${packTexts.published(fileName(path))} ${warning}` : packTexts.published(fileName(path)), warning ? "warn" : "ok", path);
    logActivity(`Briefing pack ${name} published.`);
    return true;
  } catch (e) {
    show(errorText(e), "error");
    return false;
  }
}

// The draft keeps what the user typed; only the version a signed document was signed in, which
// publishing settles, comes back to it so later versions can say what changed since.
function settleDocuments(draft: Obj, pack: Obj): Obj {
  const published = new Map(((pack.documents as Obj[]) ?? []).map((d) => [d.id, d]));
  const documents = ((draft.documents as Obj[]) ?? []).map((d) => {
    const p = published.get(d.id);
    return p && typeof p.signedInVersion === "number" ? { ...d, signedInVersion: p.signedInVersion } : d;
  });
  return { ...draft, documents };
}

/** Stores the published pack for its shoot and makes it this computer's current shoot (best effort). */
async function storeCurrentShoot(pack: Obj, text: string, p: ProductionState, name: string): Promise<void> {
  const shootId = String((pack.sync as Obj | undefined)?.shootId ?? "");
  if (!shootId) return;
  try {
    await commandClient.shootPackSave(shootId, packBase64(text));
    const summary = currentShootSummary(pack, p.roster, p.fingerprint, name);
    await commandClient.saveAppFile(SHOOT_CURRENT_FILE, JSON.stringify(summary));
    window.dispatchEvent(new CustomEvent(SHOOT_PUBLISHED, { detail: summary }));
  } catch (e) {
    logActivity(`The published pack couldn't be kept as this computer's current shoot: ${errorText(e)}`, "warn");
  }
}

// ----- personal packs -----

export function addPerson(index: number, person: string): void {
  const name = person.trim();
  if (!name) return;
  editEntry(index, (e) => ({
    ...e,
    personal: [...e.personal, { id: personalId(String(e.draft.id ?? ""), name), person: name, travel: [], documents: [], files: {}, history: [] }],
  }));
}

export async function publishPersonal(index: number, personIndex: number, noteText: string): Promise<boolean> {
  const p = prod.value;
  const entry = p?.shoots[index];
  const person = entry?.personal[personIndex];
  if (!p || !entry || !person) return false;
  try {
    if (!canEdit(p) || !p.identity) throw new Error(packTexts.onlyEditorsPublish);
    const { files, leftOut } = await filesFor(person.documents, person.files, sentBefore(person.history), false);
    const { pack, text } = await buildPersonalPack({ identity: p.identity, roster: p.roster, signedRoster: p.signedRoster,
      shoot: entry.draft, person, note: noteText.trim(), files, sentBefore: leftOut });
    const file = personalFileName(p.production.name, String(entry.draft.title ?? ""), person.person, pack.version as number);
    const path = await pickSave({ title: `Save ${person.person}'s pack`, defaultPath: file, filters: PACK_FILTER });
    if (!path) return false;
    await commandClient.writeTextFile(path, text);
    editEntry(index, (e) => {
      e.personal[personIndex]!.history.push(pack);
      return e;
    });
    await save();
    show(packTexts.personalSaved(fileName(path), person.person), "ok", path);
    return true;
  } catch (e) {
    show(errorText(e), "error");
    return false;
  }
}

// ----- receipts -----

export function pasteReceipts(index: number, text: string): void {
  const p = prod.value;
  const entry = p?.shoots[index];
  if (!p || !entry) return;
  const found = findReceipts(text);
  if (found.length === 0) {
    show(noReceiptsText, "warn");
    return;
  }
  const ours = new Set([String(entry.draft.id ?? ""), ...entry.personal.map((x) => x.id)]);
  const mine = found.filter((r) => ours.has(r.pack));
  const merged = mergeReceipts(entry.receipts, mine);
  const fresh = merged.length - entry.receipts.length;
  editEntry(index, (e) => ({ ...e, receipts: merged }));
  show(packTexts.receipts(fresh, found.length - mine.length));
}

// ----- opening a pack file -----

export async function openPackFile(path?: string): Promise<void> {
  const chosen = path ?? (await pickOpen({ title: "Open a pack", filters: PACK_FILTER }).catch(() => null));
  if (!chosen) return;
  try {
    const text = await commandClient.readTextFile(chosen);
    const p = prod.value;
    // With a production open, a pack of it is checked against its own owner key and list version.
    const options = p ? { pinnedOwner: p.roster.owner.key, rosterVersion: p.roster.version } : {};
    opened.value = { file: fileName(chosen), result: await openPack(text, options) };
  } catch (e) {
    show(packTexts.couldntOpen(fileName(chosen), errorText(e)), "error");
  }
}

export { pickOpen, today };
