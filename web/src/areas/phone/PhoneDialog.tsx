// The "Get days from a phone" dialog: look around the local network, pair by the phone's code,
// copy its days, forget it.
import { signal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { commandClient } from "../../client/commands";
import type { FoundPhone, PhoneRow } from "../../client/answers/phone";
import { errorText } from "../../client/errors";
import { askConfirm } from "../../client/native";
import { words } from "../../client/platform";
import { fieldInfo, overlay } from "../../shell/appState";
import { codeBox, foundLine, mergeFound, pairedLine, phoneTexts as T, phoneTitle, SHOOT_SYNCED, syncMessage, type PhoneSyncResult } from "./phones";

export const paired = signal<PhoneRow[]>([]);
export const found = signal<FoundPhone[]>([]);
export const looking = signal(false);
export const busy = signal<string | null>(null);
export const note = signal<{ text: string; warn: boolean } | null>(null);
export const pairingWith = signal<FoundPhone | null>(null);
const code = signal("");
const address = signal("");
const asking = signal(false);

async function readPaired(): Promise<void> {
  try {
    paired.value = await commandClient.phoneList();
  } catch (e) {
    note.value = { text: errorText(e), warn: true };
  }
}

export async function lookAround(): Promise<void> {
  looking.value = true;
  try {
    found.value = mergeFound(found.value, await commandClient.phoneFind());
  } catch (e) {
    note.value = { text: T.lookFailed(errorText(e)), warn: true };
  } finally {
    looking.value = false;
  }
  await readPaired();
}

async function refreshFieldInfo(): Promise<void> {
  try {
    fieldInfo.value = await commandClient.fieldInfo();
  } catch {
    fieldInfo.value = null;
  }
}

export async function syncPhone(id: string, device: string): Promise<void> {
  busy.value = id;
  const pc = words().thisComputer;
  try {
    const r: PhoneSyncResult = await commandClient.phoneSync(id);
    note.value = syncMessage(device, r, pc);
    await readPaired();
    await refreshFieldInfo();
    window.dispatchEvent(new CustomEvent(SHOOT_SYNCED, { detail: { id } }));
    if (r.copied > 0) note.value = { text: `${note.value.text} ${T.daysHere(device, r.total, pc)}`, warn: note.value.warn };
  } catch (e) {
    note.value = { text: errorText(e), warn: true };
    await readPaired();
  } finally {
    busy.value = null;
  }
}

async function pair(): Promise<void> {
  const p = pairingWith.value;
  if (!p || codeBox(code.value).length !== 6) return;
  busy.value = p.id;
  try {
    const done = await commandClient.phonePair(p.host, p.port, codeBox(code.value));
    pairingWith.value = null;
    code.value = "";
    note.value = { text: T.pairedNow(p.device), warn: false };
    busy.value = null;
    await syncPhone(done.id, done.device || p.device);
  } catch (e) {
    note.value = { text: errorText(e), warn: true };
    code.value = "";
    busy.value = null;
    document.querySelector<HTMLInputElement>("#phone-code")?.focus();
  }
}

async function probe(): Promise<void> {
  const typed = address.value.trim();
  if (!typed) return;
  asking.value = true;
  try {
    const p = await commandClient.phoneProbe(typed);
    found.value = mergeFound(found.value, [p]);
    if (p.paired || paired.value.some((x) => x.id === p.id && x.paired)) note.value = { text: T.alreadyPaired(p.device, words().thisComputer), warn: false };
    else {
      pairingWith.value = p;
      code.value = "";
    }
  } catch (e) {
    note.value = { text: errorText(e), warn: true };
  } finally {
    asking.value = false;
  }
}

async function forget(p: PhoneRow): Promise<void> {
  const pc = words().thisComputer;
  if (!(await askConfirm(T.forgetQuestion(p.device, p.days, pc), { title: T.forgetTitle, kind: "warning", okLabel: T.forget, cancelLabel: "Cancel" }))) return;
  try {
    await commandClient.phoneForget(p.id);
    note.value = { text: T.forgotten(p.device, pc), warn: false };
  } catch (e) {
    note.value = { text: T.forgetFailed(p.device, errorText(e)), warn: true };
  }
  await readPaired();
  await refreshFieldInfo();
}

export function closePhones(): void {
  if (pairingWith.value) {
    pairingWith.value = null;
    return;
  }
  if (busy.value) return;
  overlay.value = null;
}

export function PhoneDialog() {
  const codeField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    note.value = null;
    void readPaired().then(lookAround);
    const esc = (e: KeyboardEvent) => e.key === "Escape" && closePhones();
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, []);
  useEffect(() => codeField.current?.focus(), [pairingWith.value]);
  const pc = words().thisComputer;
  const seen = new Set(found.value.map((f) => f.id));
  const pairedIds = new Set(paired.value.map((p) => p.id));
  const fresh = found.value.filter((f) => !f.paired && !pairedIds.has(f.id));
  const p = pairingWith.value;
  return (
    <div class="overlay phones" role="dialog" aria-label={T.title}>
      <header class="row"><h2>{T.title}</h2><button onClick={closePhones}>Close</button></header>
      <p class="muted">{T.explain}</p>
      {note.value && <p class={note.value.warn ? "warn" : ""} role="status">{note.value.text}</p>}
      {paired.value.length > 0 && (
        <section>
          <h3>{T.paired}</h3>
          <ul>
            {paired.value.map((x) => {
              const f = found.value.find((y) => y.id === x.id);
              return (
                <li key={x.id}>
                  <b>{phoneTitle(x)}</b> <span class="muted">{pairedLine(x, seen.has(x.id), pc)}</span>{" "}
                  {x.paired
                    ? <button disabled={busy.value !== null} onClick={() => void syncPhone(x.id, x.device)}>{busy.value === x.id ? T.copying : T.sync}</button>
                    : <button disabled={!f || busy.value !== null} onClick={() => { pairingWith.value = f!; code.value = ""; }}>{T.pairAgain}</button>}{" "}
                  <button disabled={busy.value === x.id} onClick={() => void forget(x)}>{T.forget}</button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      <section>
        <h3>{T.onNetwork}</h3>
        {fresh.length === 0
          ? <p class="muted">{looking.value ? T.looking : T.noneFound}</p>
          : <ul>{fresh.map((f) => (
            <li key={f.id}><b>{phoneTitle(f)}</b> <span class="muted">{foundLine(f)}</span>{" "}
              <button disabled={busy.value !== null} onClick={() => { pairingWith.value = f; code.value = ""; }}>Pair…</button></li>
          ))}</ul>}
        <button disabled={looking.value} onClick={() => void lookAround()}>{T.lookAgain}</button>
        <label class="row">{T.typeAddress}{" "}
          <input value={address.value} onInput={(e) => (address.value = (e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Enter" && void probe()} />
          <button disabled={asking.value} onClick={() => void probe()}>{asking.value ? T.asking : T.find}</button>
        </label>
      </section>
      {p && (
        <section class="pairing">
          <p>{T.pairWith(p.device, pc)}</p>
          <input id="phone-code" ref={codeField} inputMode="numeric" placeholder="123456" value={code.value} aria-label="Code"
            onInput={(e) => {
              const el = e.target as HTMLInputElement;
              code.value = codeBox(el.value);
              el.value = code.value;
            }}
            onKeyDown={(e) => e.key === "Enter" && void pair()} />
          <button disabled={code.value.length !== 6 || busy.value !== null} onClick={() => void pair()}>{busy.value === p.id ? T.pairing : T.pair}</button>
        </section>
      )}
      <p class="muted">{T.footer(pc)}</p>
    </div>
  );
}
