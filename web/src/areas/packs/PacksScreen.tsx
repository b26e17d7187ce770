// The Briefing packs screen: set up or open a production, say who may publish, build each
// shoot's pack tab by tab, check it, publish it, and open any pack file to see whether it holds.
import { ShootSyncPanel } from "./sync/ShootSyncPanel";
import { useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { overlay } from "../../shell/appState";
import { computerTimeZone } from "./context";
import type { OpenPackResult } from "./openPack";
import type { Obj } from "./shoot";
import {
  addShoot, askToEdit, canEdit, chooseEditRequest, chooseProduction, dropEditor, editDraft, isOwner, mayClose, me, note, openPackFile,
  openProduction, opened, otherProduction, prod, recent, save, selected, setUp, type ProductionState,
} from "./store";
import { str, value } from "./fields";
import { TABS, type Tab, type TabProps } from "./tabs/tab";
import { ShootTab } from "./tabs/ShootTab";
import { EmergencyTab } from "./tabs/EmergencyTab";
import { DaysTab } from "./tabs/DaysTab";
import { PeopleTab } from "./tabs/PeopleTab";
import { DocumentsTab } from "./tabs/DocumentsTab";
import { NamingTab } from "./tabs/NamingTab";
import { SecurityTab } from "./tabs/SecurityTab";
import { PublishTab } from "./tabs/PublishTab";
import { PersonalTab } from "./tabs/PersonalTab";
import { ReceiptsTab } from "./tabs/ReceiptsTab";

const ROLE_LABEL: Record<string, string> = { "production-manager": "Production manager", coordinator: "Coordinator" };

export const START_TEXT = "What the crew's phones get: dates, places, people, emergency plan, permits and the signed documents";

/** The sentence for an opened pack: what failed, or who signed which version. */
export function openedText(result: OpenPackResult): string {
  if (!result.ok) return result.reason;
  const v = typeof result.pack.version === "number" ? ` version ${result.pack.version}` : "";
  const title = str(result.pack.title);
  return `“${title}”${v}, signed by ${result.signer.name} (${ROLE_LABEL[result.signer.role] ?? result.signer.role}). Production key: ${result.fingerprint}.`;
}

/** Closes the screen, asking first when the production has unsaved changes (the ×, Escape). */
export async function closeScreen(): Promise<void> {
  if (await mayClose()) overlay.value = null;
}


// ----- start: set up or open -----

function StartCard() {
  const [name, setName] = useState("");
  const [company, setCompany] = useState("");
  const [you, setYou] = useState("");
  const [busy, setBusy] = useState(false);
  const go = async () => {
    setBusy(true);
    await setUp(name, company, you);
    setBusy(false);
  };
  return (
    <section class="start-card">
      <p>{START_TEXT}</p>
      <fieldset aria-label="Set up a production">
        <legend>Set up a production</legend>
        <label>Production <input aria-label="Production" value={name} onInput={(e) => setName(value(e))} /></label>
        <label>Company <input aria-label="Company" value={company} onInput={(e) => setCompany(value(e))} /></label>
        <label>Your name <input aria-label="Your name" value={you} onInput={(e) => setYou(value(e))} /></label>
        <button disabled={busy || !name.trim() || !you.trim()} onClick={go}>Set up</button>
      </fieldset>
      <div class="row">
        <button onClick={() => void chooseProduction()}>Open a production file…</button>
        <button onClick={() => void openPackFile()}>Open a pack file…</button>
      </div>
      {recent.value.length > 0 && (
        <ul class="recent" aria-label="Recent productions">
          {recent.value.map((p) => <li key={p}><button class="link" onClick={() => void openProduction(p)}>{p}</button></li>)}
        </ul>
      )}
    </section>
  );
}

// ----- editors -----

function Editors({ p }: { p: ProductionState }) {
  const [asName, setAsName] = useState("");
  const mine = me(p);
  const owner = isOwner(p);
  return (
    <section class="editors" aria-label="Who can publish packs">
      <h3>Who can publish packs</h3>
      <p class="muted">
        Only the production manager and the coordinator. Phones check every pack against this list, which is signed by {p.roster.owner.name}'s key.
        Production key: <span class="mono">{p.fingerprint}</span> (crew can read it out to check). List version {p.roster.version}.
      </p>
      <ul>
        {[p.roster.owner, ...p.roster.editors].map((e) => (
          <li key={e.key}>
            {e.name} · {ROLE_LABEL[e.role] ?? e.role} · added {e.added}
            {mine?.key === e.key && <strong> (you: {ROLE_LABEL[e.role] ?? e.role})</strong>}
            {e.key !== p.roster.owner.key && owner && <button onClick={() => void dropEditor(e.key)}>Remove</button>}
          </li>
        ))}
      </ul>
      {!mine && <p class="muted"> · view only</p>}
      {owner && <button onClick={() => void chooseEditRequest()}>Add an editor from a request file…</button>}
      {!mine && !p.requested && (
        <div class="row">
          <input aria-label="Your name (to ask to edit)" placeholder="Your name" value={asName} onInput={(e) => setAsName(value(e))} />
          <button disabled={!asName.trim()} onClick={() => void askToEdit(asName)}>Ask to edit as coordinator</button>
        </div>
      )}
      {!mine && p.requested && <p>Waiting for {p.requested} to add you. Open the production file they send back.</p>}
    </section>
  );
}

// ----- shoots -----

function NewShoot() {
  const [open, setOpen] = useState(false);
  const [f, setF] = useState({ name: "", from: "", to: "", timeZone: computerTimeZone() });
  const [problem, setProblem] = useState<string | null>(null);
  if (!open) return <button onClick={() => setOpen(true)}>+ New shoot</button>;
  const add = () => {
    const p = addShoot(f);
    setProblem(p);
    if (!p) setOpen(false);
  };
  return (
    <fieldset aria-label="New shoot">
      <legend>New shoot</legend>
      <label>Name <input aria-label="Shoot name" value={f.name} onInput={(e) => setF({ ...f, name: value(e) })} /></label>
      <label>From <input aria-label="From" type="date" value={f.from} onInput={(e) => setF({ ...f, from: value(e) })} /></label>
      <label>To <input aria-label="To" type="date" value={f.to} onInput={(e) => setF({ ...f, to: value(e) })} /></label>
      <label>Time zone <input aria-label="Time zone" value={f.timeZone} onInput={(e) => setF({ ...f, timeZone: value(e) })} /></label>
      <button disabled={!f.name.trim()} onClick={add}>Add the shoot</button>
      <button onClick={() => setOpen(false)}>Cancel</button>
      {problem && <p class="problem">{problem}</p>}
    </fieldset>
  );
}


const TAB_VIEWS: Record<Tab, (p: TabProps) => preact.JSX.Element> = {
  Shoot: ShootTab, Emergency: EmergencyTab, Days: DaysTab, "People & places": PeopleTab, Documents: DocumentsTab,
  "Cards & naming": NamingTab, "Security & branding": SecurityTab, Publish: PublishTab, "Personal packs": PersonalTab,
  "Who has seen it": ReceiptsTab,
};

function ShootEditor({ p, index }: { p: ProductionState; index: number }) {
  const [tab, setTab] = useState<Tab>("Shoot");
  const entry = p.shoots[index];
  if (!entry) return null;
  const ro = !canEdit(p);
  const set = (section: string, v: unknown, key?: string) =>
    editDraft(index, (d) => {
      if (key === undefined) d[section] = v;
      else d[section] = { ...((d[section] as Obj | undefined) ?? {}), [key]: v };
    });
  const View = TAB_VIEWS[tab];
  return (
    <section class="shoot-editor" aria-label={`Shoot ${str(entry.draft.title)}`}>
      <div role="tablist" class="tabs">
        {TABS.map((t) => <button key={t} role="tab" aria-selected={t === tab} onClick={() => setTab(t)}>{t}</button>)}
      </div>
      <View index={index} entry={entry} draft={entry.draft} ro={ro} set={set} />
    </section>
  );
}

function OpenedPack() {
  const o = opened.value;
  if (!o) return null;
  const r = o.result;
  return (
    <section class={r.ok ? "note" : "problem"} aria-label="Opened pack" role="status">
      <strong>{o.file}</strong>
      <p>{openedText(r)}</p>
      {r.ok && r.warnings.length > 0 && <ul>{r.warnings.map((w) => <li key={w}>{w}</li>)}</ul>}
      {r.ok && r.missingFiles.length > 0 && <p>{r.missingFiles.length} attached document(s) aren't in this file.</p>}
      <button onClick={() => (opened.value = null)}>Done</button>
    </section>
  );
}

function NoteLine() {
  const n = note.value;
  if (!n) return null;
  return (
    <p class={n.tone === "error" ? "problem" : n.tone === "warn" ? "warning" : "note"} role="status">
      {n.text}
      {n.reveal && <button onClick={() => void commandClient.revealInFinder(n.reveal!).catch(() => {})}>Show the file</button>}
    </p>
  );
}

function ProductionView({ p }: { p: ProductionState }) {
  const mine = me(p);
  const index = Math.min(selected.value, Math.max(0, p.shoots.length - 1));
  return (
    <div class="production">
      <header class="row">
        <h2>{p.production.name}</h2>
        <span class="muted">{p.production.company}</span>
        <span class="muted">{mine ? `you: ${ROLE_LABEL[mine.role] ?? mine.role}` : " · view only"}</span>
        <span class="grow" />
        <button disabled={!p.dirty} onClick={() => void save()}>{p.dirty ? "Save" : "Saved"}</button>
        <button onClick={() => void otherProduction()}>Other production</button>
        <button onClick={() => void openPackFile()}>Open a pack file…</button>
      </header>
      <Editors p={p} />
      <section class="shoots" aria-label="Shoots">
        <ul class="row">
          {p.shoots.map((s, i) => (
            <li key={str(s.draft.id)}><button aria-pressed={i === index} onClick={() => (selected.value = i)}>{str(s.draft.title) || "Untitled shoot"}</button></li>
          ))}
        </ul>
        {canEdit(p) && <NewShoot />}
      </section>
      {p.shoots.length > 0 && <ShootEditor key={index} p={p} index={index} />}
    </div>
  );
}

export function PacksScreen() {
  const p = prod.value;
  return (
    <div class="overlay packs" role="dialog" aria-label="Briefing packs">
      <button class="close" onClick={() => void closeScreen()} aria-label="Close">×</button>
      <h1>Briefing packs</h1>
      <NoteLine />
      <OpenedPack />
      {p ? <ProductionView p={p} /> : <StartCard />}
      <ShootSyncPanel />
    </div>
  );
}
