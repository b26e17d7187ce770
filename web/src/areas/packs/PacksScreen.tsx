// The Briefing packs screen: set up or open a production, say who may publish, build each
// shoot's pack tab by tab, check it, publish it, and open any pack file to see whether it holds.
import { useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { overlay } from "../../shell/appState";
import { checkConvention, nameRoll, normaliseConvention } from "../../naming";
import { computerTimeZone } from "./context";
import { countryEntry, countryNote, checkLocalNumbers, EMERGENCY_NUMBERS } from "./emergency";
import { checkLogo, fitLogo } from "./logo";
import type { OpenPackResult } from "./openPack";
import { PERSONAL_INTRO, TRAVEL_KINDS } from "./personal";
import { normaliseSecurity } from "./security";
import { state as jobState } from "../../job/store";
import { CREW_ROLES, crewFromJob, memberId, rowId, type Obj, type ShootEntry } from "./shoot";
import {
  addPerson, addShoot, askToEdit, attachDocument, canEdit, chooseEditRequest, chooseProduction, dropEditor, editDraft,
  editEntry, isOwner, mayClose, me, note, openPackFile, pickOpen, openProduction, opened, otherProduction, pasteReceipts, prod, publish,
  publishPersonal, publishPreview, recent, save, selected, setUp, type ProductionState,
} from "./store";

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const list = (v: unknown): Obj[] => (Array.isArray(v) ? (v as Obj[]) : []);
const ROLE_LABEL: Record<string, string> = { "production-manager": "Production manager", coordinator: "Coordinator" };
const value = (e: Event) => (e.target as HTMLInputElement).value;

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

// ----- small editing pieces -----

interface Column {
  key: string;
  label: string;
  kind?: "text" | "number" | "check" | "select" | "date" | "time" | "lines";
  options?: readonly (readonly [string, string])[];
}

function Field({ label, val, onSet, kind = "text", disabled, options, placeholder }: {
  label: string; val: unknown; onSet: (v: unknown) => void; kind?: Column["kind"]; disabled?: boolean;
  options?: Column["options"]; placeholder?: string;
}) {
  if (kind === "check") {
    return <label><input type="checkbox" aria-label={label} checked={val === true} disabled={disabled}
      onChange={(e) => onSet((e.target as HTMLInputElement).checked)} /> {label}</label>;
  }
  if (kind === "select") {
    return (
      <select aria-label={label} value={str(val)} disabled={disabled} onChange={(e) => onSet((e.target as HTMLSelectElement).value)}>
        {(options ?? []).map(([k, l]) => <option key={k} value={k}>{l}</option>)}
      </select>
    );
  }
  if (kind === "lines") {
    return <textarea aria-label={label} placeholder={placeholder} disabled={disabled} value={Array.isArray(val) ? val.join("\n") : str(val)}
      onInput={(e) => onSet((e.target as HTMLTextAreaElement).value.split("\n"))} />;
  }
  const type = (kind === "number" ? "number" : kind === "date" ? "date" : kind === "time" ? "time" : "text") as "text";
  return <input aria-label={label} type={type} placeholder={placeholder} value={str(val)} disabled={disabled}
    onInput={(e) => onSet(kind === "number" ? (value(e) === "" ? null : Number(value(e))) : value(e))} />;
}

/** A table of rows with an Add and a Remove per row. */
function Rows({ label, rows, columns, onSet, disabled, make }: {
  label: string; rows: Obj[]; columns: Column[]; onSet: (rows: Obj[]) => void; disabled: boolean; make: () => Obj;
}) {
  const set = (i: number, key: string, v: unknown) => onSet(rows.map((r, j) => (j === i ? { ...r, [key]: v } : r)));
  return (
    <fieldset class="rows" aria-label={label}>
      <legend>{label}</legend>
      <table>
        <thead><tr>{columns.map((c) => <th key={c.key}>{c.label}</th>)}<th /></tr></thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={str(r.id) || i}>
              {columns.map((c) => (
                <td key={c.key}><Field label={`${label} ${i + 1} ${c.label}`} val={r[c.key]} kind={c.kind} options={c.options}
                  disabled={disabled} onSet={(v) => set(i, c.key, v)} /></td>
              ))}
              <td><button disabled={disabled} onClick={() => onSet(rows.filter((_, j) => j !== i))}>Remove</button></td>
            </tr>
          ))}
        </tbody>
      </table>
      <button disabled={disabled} onClick={() => onSet([...rows, make()])}>Add</button>
    </fieldset>
  );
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

const TABS = ["Shoot", "Emergency", "Days", "People & places", "Documents", "Cards & naming", "Security & branding", "Publish",
  "Personal packs", "Who has seen it"] as const;
type Tab = (typeof TABS)[number];

interface TabProps {
  index: number;
  entry: ShootEntry;
  draft: Obj;
  ro: boolean;
  /** Sets one section (or a field of one, with `key`) of the draft. */
  set: (section: string, v: unknown, key?: string) => void;
}

function ShootTab({ draft, ro, set }: TabProps) {
  const shoot = (draft.shoot ?? {}) as Obj;
  const replyTo = (draft.replyTo ?? {}) as Obj;
  return (
    <div>
      <label>Title <Field label="Title" val={draft.title} disabled={ro} onSet={(v) => set("title", v)} /></label>
      {([["name", "Shoot name"], ["number", "Shoot number"], ["from", "From", "date"], ["to", "To", "date"], ["timeZone", "Time zone"]] as const)
        .map(([k, l, kind]) => (
          <label key={k}>{l} <Field label={l} val={shoot[k]} kind={kind ?? "text"} disabled={ro} onSet={(v) => set("shoot", v, k)} /></label>
        ))}
      <fieldset aria-label="Office contact">
        <legend>Office contact</legend>
        <p class="muted">Crew send their “Got it” and questions here. Usually the coordinator.</p>
        {([["name", "Name"], ["phone", "Phone (WhatsApp)"], ["email", "Email"]] as const).map(([k, l]) => (
          <label key={k}>{l} <Field label={`Office ${l}`} val={replyTo[k]} disabled={ro} onSet={(v) => set("replyTo", v, k)} /></label>
        ))}
      </fieldset>
      <Rows label="Notices" rows={list(draft.notices)} disabled={ro} onSet={(r) => set("notices", r)} make={() => ({ id: rowId(), title: "", text: "" })}
        columns={[{ key: "title", label: "Title" }, { key: "text", label: "Text" }]} />
      <Rows label="Briefings" rows={list(draft.briefings)} disabled={ro} onSet={(r) => set("briefings", r)}
        make={() => ({ id: rowId(), title: "", text: "", mustRead: true })}
        columns={[{ key: "title", label: "Title" }, { key: "text", label: "Text" }, { key: "mustRead", label: "Must read", kind: "check" }]} />
      <Rows label="Permits" rows={list(draft.permits)} disabled={ro} onSet={(r) => set("permits", r)}
        make={() => ({ id: rowId(), title: "", issuer: "", validFrom: "", validTo: "", leadDays: null, needs: [] })}
        columns={[{ key: "title", label: "Title" }, { key: "issuer", label: "Issuer" }, { key: "validFrom", label: "Valid from", kind: "date" },
          { key: "validTo", label: "Valid to", kind: "date" }, { key: "leadDays", label: "Days needed", kind: "number" },
          { key: "needs", label: "Needs", kind: "lines" }]} />
      <Rows label="Risk assessment" rows={list(((draft.risk ?? {}) as Obj).hazards)} disabled={ro} onSet={(r) => set("risk", r, "hazards")}
        make={() => ({ id: rowId(), title: "", who: "", before: "", controls: "", after: "", owner: "" })}
        columns={[{ key: "title", label: "Hazard" }, { key: "who", label: "Who's at risk" }, { key: "before", label: "Risk before" },
          { key: "controls", label: "Controls" }, { key: "after", label: "Residual" }, { key: "owner", label: "Owner" }]} />
    </div>
  );
}

function EmergencyTab({ draft, ro, set }: TabProps) {
  const em = (draft.emergency ?? {}) as Obj;
  const comms = (draft.comms ?? {}) as Obj;
  const provider = (em.provider ?? {}) as Obj;
  const country = str(em.country);
  const flagged = checkLocalNumbers(list(em.localNumbers) as never, country);
  const known = countryEntry(country);
  return (
    <div>
      <label>Country <input aria-label="Country" list="pack-countries" maxLength={2} value={country} disabled={ro}
        onInput={(e) => set("emergency", value(e).toUpperCase().replace(/[^A-Z]/g, "").slice(0, 2), "country")} /></label>
      <datalist id="pack-countries">{Object.keys(EMERGENCY_NUMBERS).map((c) => <option key={c} value={c} />)}</datalist>
      {country.length === 2 && <p class="muted">{countryNote(country)}</p>}
      {known && (
        <ul class="country-numbers">
          {known.numbers.map((n) => <li key={n.name}>{n.name}: {n.numbers.join(", ")}</li>)}
        </ul>
      )}
      <Rows label="Local numbers" rows={list(em.localNumbers)} disabled={ro} onSet={(r) => set("emergency", r, "localNumbers")}
        make={() => ({ name: "", number: "", note: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "number", label: "Number" }, { key: "note", label: "Note" }]} />
      {flagged.length > 0 && <ul class="problem">{flagged.map((f) => <li key={f.name + f.number}>{f.name} {f.number}: {f.message}</li>)}</ul>}
      <fieldset aria-label="Medical provider">
        <legend>Medical provider</legend>
        <label>Name <Field label="Provider name" val={provider.name} disabled={ro} onSet={(v) => set("emergency", { ...provider, name: v }, "provider")} /></label>
        <label>Policy <Field label="Policy" val={provider.policy} disabled={ro} onSet={(v) => set("emergency", { ...provider, policy: v }, "provider")} /></label>
        <Rows label="Provider lines" rows={list(provider.lines)} disabled={ro} onSet={(r) => set("emergency", { ...provider, lines: r }, "provider")}
          make={() => ({ name: "", number: "" })} columns={[{ key: "name", label: "Name" }, { key: "number", label: "Number" }]} />
      </fieldset>
      <label>What they'll ask, in order <Field label="What they'll ask, in order" kind="lines" val={em.questions} disabled={ro}
        onSet={(v) => set("emergency", v, "questions")} /></label>
      <Rows label="Steps" rows={list(em.steps)} disabled={ro} onSet={(r) => set("emergency", r, "steps")} make={() => ({ title: "", text: "", by: "" })}
        columns={[{ key: "title", label: "Title" }, { key: "text", label: "Text" }, { key: "by", label: "By" }]} />
      <Rows label="Call tree" rows={list(em.callTree)} disabled={ro} onSet={(r) => set("emergency", r, "callTree")} make={() => ({ who: "", calls: [] })}
        columns={[{ key: "who", label: "Who" }, { key: "calls", label: "Calls (one a line)", kind: "lines" }]} />
      <fieldset aria-label="Check-ins">
        <legend>Check-ins</legend>
        <label>Daily check-in <Field label="Daily check-in" kind="time" val={comms.checkIn} disabled={ro} onSet={(v) => set("comms", v, "checkIn")} /></label>
        <label>Sat phone <Field label="Sat phone" val={comms.satPhone} disabled={ro} onSet={(v) => set("comms", v, "satPhone")} /></label>
        <Rows label="If nobody has checked in" rows={list(comms.ladder)} disabled={ro} onSet={(r) => set("comms", r, "ladder")}
          make={() => ({ afterMinutes: 60, action: "" })}
          columns={[{ key: "afterMinutes", label: "Minutes after the check-in", kind: "number" }, { key: "action", label: "Base does" }]} />
        <label>Notes <Field label="Check-in notes" val={comms.notes} disabled={ro} onSet={(v) => set("comms", v, "notes")} /></label>
      </fieldset>
    </div>
  );
}

const DAY_TYPES = ["travel", "recce", "rig", "shoot", "rest", "other"].map((t) => [t, t[0]!.toUpperCase() + t.slice(1)] as const);

function DaysTab({ draft, ro, set }: TabProps) {
  const days = list(draft.days);
  const setDay = (i: number, d: Obj) => set("days", days.map((x, j) => (j === i ? d : x)));
  return (
    <div>
      {days.map((d, i) => (
        <fieldset key={str(d.date) + i} aria-label={`Day ${str(d.date)}`}>
          <legend>{str(d.date)}</legend>
          <Field label={`Day ${i + 1} date`} kind="date" val={d.date} disabled={ro} onSet={(v) => setDay(i, { ...d, date: v })} />
          <Field label={`Day ${i + 1} type`} kind="select" options={DAY_TYPES} val={d.type} disabled={ro} onSet={(v) => setDay(i, { ...d, type: v })} />
          <Field label={`Day ${i + 1} title`} placeholder="Title" val={d.title} disabled={ro} onSet={(v) => setDay(i, { ...d, title: v })} />
          <Field label={`Day ${i + 1} overnight`} placeholder="Overnight" val={d.overnight} disabled={ro} onSet={(v) => setDay(i, { ...d, overnight: v })} />
          <Rows label={`Schedule ${str(d.date)}`} rows={list(d.items)} disabled={ro} onSet={(r) => setDay(i, { ...d, items: r })}
            make={() => ({ time: "", who: "", what: "" })}
            columns={[{ key: "time", label: "Time", kind: "time" }, { key: "who", label: "Who" }, { key: "what", label: "What" }]} />
          <Field label={`Day ${i + 1} notes`} placeholder="Notes" val={d.notes} disabled={ro} onSet={(v) => setDay(i, { ...d, notes: v })} />
          <button disabled={ro} onClick={() => set("days", days.filter((_, j) => j !== i))}>Remove the day</button>
        </fieldset>
      ))}
      <button disabled={ro} onClick={() => set("days", [...days, { date: "", type: "shoot", title: "", overnight: "", items: [], notes: "" }])}>Add a day</button>
    </div>
  );
}

const PLACE_KINDS = ["location", "backup", "accommodation", "unitBase", "other"].map((k) => [k, k === "unitBase" ? "Unit base" : k[0]!.toUpperCase() + k.slice(1)] as const);
const GROUPS = ["Location", "Fixer", "Office", "Supplier", "Other"].map((g) => [g, g] as const);

function PeopleTab({ draft, ro, set }: TabProps) {
  const fromJob = crewFromJob(list(draft.members), jobState.value.crew);
  return (
    <div>
      {fromJob.length > 0 && (
        <p>
          <button disabled={ro} title={fromJob.map((m) => str(m.name)).join(", ")}
            onClick={() => set("members", [...list(draft.members), ...fromJob])}>
            Add the job's crew ({fromJob.map((m) => str(m.name)).join(", ")})
          </button>
        </p>
      )}
      <Rows label="Crew" rows={list(draft.members)} disabled={ro} onSet={(r) => set("members", r)} make={() => ({ id: memberId(), name: "", role: "cinematographer", email: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "role", label: "Role", kind: "select", options: CREW_ROLES }, { key: "email", label: "Email" }]} />
      <Rows label="Contacts" rows={list(draft.contacts)} disabled={ro} onSet={(r) => set("contacts", r)}
        make={() => ({ id: rowId(), name: "", role: "", group: "Location", phone: "", email: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "role", label: "Role" }, { key: "group", label: "Group", kind: "select", options: GROUPS },
          { key: "phone", label: "Phone" }, { key: "email", label: "Email" }]} />
      <Rows label="Places" rows={list(draft.places)} disabled={ro} onSet={(r) => set("places", r)}
        make={() => ({ id: rowId(), name: "", lat: null, lon: null, kind: "location", note: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "lat", label: "Lat", kind: "number" }, { key: "lon", label: "Lon", kind: "number" },
          { key: "kind", label: "Kind", kind: "select", options: PLACE_KINDS }, { key: "note", label: "Note" }]} />
      <Rows label="Hospitals" rows={list(draft.hospitals)} disabled={ro} onSet={(r) => set("hospitals", r)}
        make={() => ({ id: rowId(), name: "", phone: "", hours: "", capability: "", lat: null, lon: null, billing: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "phone", label: "Phone" }, { key: "hours", label: "Hours" }, { key: "capability", label: "Capability" },
          { key: "lat", label: "Lat", kind: "number" }, { key: "lon", label: "Lon", kind: "number" }, { key: "billing", label: "Billing" }]} />
      <Rows label="Airstrips for evacuation" rows={list(draft.airstrips)} disabled={ro} onSet={(r) => set("airstrips", r)}
        make={() => ({ id: rowId(), name: "", lat: null, lon: null, dayOnly: true, lastDeparture: "", note: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "lat", label: "Lat", kind: "number" }, { key: "lon", label: "Lon", kind: "number" },
          { key: "dayOnly", label: "Daylight only", kind: "check" }, { key: "lastDeparture", label: "Last departure", kind: "time" }, { key: "note", label: "Note" }]} />
    </div>
  );
}

const DOC_KINDS = [["callSheet", "Call sheet"], ["riskAssessment", "Risk assessment"], ["droneRiskAssessment", "Drone risk assessment"],
  ["permit", "Permit"], ["insurance", "Insurance"], ["release", "Release"], ["shotList", "Shot list"], ["procedure", "Procedure"],
  ["other", "Other"]] as const;
const STATUSES = [["draft", "Draft"], ["signed", "Signed"], ["superseded", "Superseded"]] as const;
const COVERS = ["days", "contacts", "emergency", "comms", "hospitals", "airstrips", "permits", "briefings", "risk"];

function DocumentsTab({ index, draft, entry, ro, set }: TabProps) {
  const [kind, setKind] = useState("callSheet");
  const docs = list(draft.documents);
  const setDoc = (i: number, d: Obj) => set("documents", docs.map((x, j) => (j === i ? d : x)));
  return (
    <div>
      <ul class="documents">
        {docs.map((d, i) => (
          <li key={str(d.id)}>
            <Field label={`Document ${i + 1} title`} val={d.title} disabled={ro} onSet={(v) => setDoc(i, { ...d, title: v })} />
            <Field label={`Document ${i + 1} kind`} kind="select" options={DOC_KINDS} val={d.kind} disabled={ro} onSet={(v) => setDoc(i, { ...d, kind: v })} />
            <Field label={`Document ${i + 1} status`} kind="select" options={STATUSES} val={d.status} disabled={ro} onSet={(v) => setDoc(i, { ...d, status: v })} />
            <Field label={`Document ${i + 1} label`} placeholder="Their version" val={d.label} disabled={ro} onSet={(v) => setDoc(i, { ...d, label: v })} />
            <span class="muted">{str(d.fileName)}{entry.files[str(d.file)] ? "" : " (not on this computer)"}</span>
            <textarea aria-label={`Document ${i + 1} signed by`} placeholder="name, role, date (one a line)" disabled={ro}
              value={list(d.signedBy).map((s) => [s.name, s.role, s.date].map(str).join(", ")).join("\n")}
              onInput={(e) => setDoc(i, { ...d, signedBy: (e.target as HTMLTextAreaElement).value.split("\n").filter((l) => l.trim()).map((l) => {
                const [name = "", role = "", date = ""] = l.split(",").map((x) => x.trim());
                return { name, role, date };
              }) })} />
            <span>Covers:{COVERS.map((c) => (
              <label key={c}><input type="checkbox" disabled={ro} checked={list(d.covers).includes(c as never)}
                onChange={(e) => setDoc(i, { ...d, covers: (e.target as HTMLInputElement).checked ? [...list(d.covers), c] : list(d.covers).filter((x) => x !== (c as never)) })} /> {c}</label>
            ))}</span>
            {list(d.changedSinceSigned).length > 0 && <p class="note">Changed since signed: {list(d.changedSinceSigned).join("; ")}</p>}
            <button disabled={ro} onClick={() => set("documents", docs.filter((_, j) => j !== i))}>Remove</button>
          </li>
        ))}
      </ul>
      <div class="row">
        <Field label="Kind of document" kind="select" options={DOC_KINDS} val={kind} onSet={(v) => setKind(str(v))} disabled={ro} />
        <button disabled={ro} onClick={() => void attachDocument(index, kind)}>Attach a document…</button>
      </div>
    </div>
  );
}

const COPY_TOOLS = [["", "The crew's choice"], ["offshoot", "OffShoot (Hedge)"], ["silverstack", "Silverstack"], ["shotput", "ShotPut Pro"],
  ["yoyotta", "YoYotta"], ["other", "Another tool"], ["manual", "A manual copy"], ["mavikord", "Mavikord's offload"]] as const;
const ALGORITHMS = [["xxh64", "XXH64"], ["xxh128", "XXH128"], ["md5", "MD5"], ["sha1", "SHA1"]] as const;
const SCOPES = [["camera-day", "per camera per day"], ["camera-shoot", "per camera per shoot"], ["camera-series", "per camera per series"]] as const;

function NamingTab({ draft, ro, set }: TabProps) {
  const off = (draft.offload ?? {}) as Obj;
  const raw = (draft.naming ?? {}) as Obj;
  const conv = normaliseConvention(draft.naming);
  const setNaming = (n: Obj) => set("naming", { ...conv, episode: str(raw.episode), ...n });
  const setCodes = (c: Obj) => setNaming({ codes: { ...conv.codes, ...c } });
  const camera = conv.codes.cameras[0]?.code || "A";
  const operator = conv.codes.operators[0]?.code || "XX";
  const episode = str(raw.episode).trim();
  const example = nameRoll(conv, { id: "preview", timeZone: str((draft.shoot as Obj | undefined)?.timeZone) || computerTimeZone(), ...(episode ? { episode } : {}) },
    { firstClip: new Date().toISOString(), volumeName: "A001", cameraCode: camera, operatorCode: operator, reel: "A001" }, []);
  const worth = [...checkConvention(conv), ...example.problems].map((p) => p.message);
  return (
    <div>
      <label>Copy tool <Field label="Copy tool" kind="select" options={COPY_TOOLS} val={off.tool ?? ""} disabled={ro} onSet={(v) => set("offload", v, "tool")} /></label>
      <label>Copies before a card is Safe to format <Field label="Copies before a card is Safe to format" kind="select"
        options={[["2", "2 separate drives"], ["3", "3 separate drives"]]} val={String(off.copies ?? 2)} disabled={ro}
        onSet={(v) => set("offload", Number(v), "copies")} /></label>
      <label>Checksum <Field label="Checksum" kind="select" options={ALGORITHMS} val={off.algorithm ?? "xxh64"} disabled={ro}
        onSet={(v) => set("offload", v, "algorithm")} /></label>
      <Field label=" Re-read the card after copying" kind="check" val={off.fullVerify !== false} disabled={ro} onSet={(v) => set("offload", v, "fullVerify")} />
      <p class="muted">A production that requires another tool keeps Mavikord's own offload switched off for this shoot; Mavikord still reads that tool's MHL.</p>
      <fieldset aria-label="Naming convention">
        <legend>Naming convention</legend>
        <label>Template <Field label="Template" val={conv.template} disabled={ro} onSet={(v) => setNaming({ template: v })} /></label>
        <label>Series code <Field label="Series code" val={conv.codes.series} disabled={ro} onSet={(v) => setCodes({ series: v })} /></label>
        <label>Production code <Field label="Production code" val={conv.codes.production} disabled={ro} onSet={(v) => setCodes({ production: v })} /></label>
        <label>This shoot's episode <Field label="This shoot's episode" val={raw.episode} disabled={ro} onSet={(v) => setNaming({ episode: v })} /></label>
        <label>Counter digits <Field label="Counter digits" kind="select" options={[["1", "1"], ["2", "2"], ["3", "3"], ["4", "4"]]}
          val={String(conv.counter.digits)} disabled={ro} onSet={(v) => setNaming({ counter: { ...conv.counter, digits: Number(v) } })} /></label>
        <label>Counter runs <Field label="Counter runs" kind="select" options={SCOPES} val={conv.counter.scope} disabled={ro}
          onSet={(v) => setNaming({ counter: { ...conv.counter, scope: v } })} /></label>
        <Field label=" Every card gets a counter, from 01" kind="check" val={conv.counter.always} disabled={ro}
          onSet={(v) => setNaming({ counter: { ...conv.counter, always: v } })} />
        <label>Date <Field label="Date" kind="select" options={[["shoot-day", "Shoot day"], ["clip-date", "The first clip's date"]]} val={conv.dateBasis}
          disabled={ro} onSet={(v) => setNaming({ dateBasis: v })} /></label>
        <label>Shoot day starts <Field label="Shoot day starts" kind="time" val={conv.dayStart} disabled={ro} onSet={(v) => setNaming({ dayStart: v })} /></label>
        <Rows label="Cameras" rows={conv.codes.cameras as unknown as Obj[]} disabled={ro} make={() => ({ code: "", folder: "", model: "", serials: [] })}
          onSet={(r) => setCodes({ cameras: r })}
          columns={[{ key: "code", label: "Code" }, { key: "folder", label: "Folder" }, { key: "model", label: "Model" }, { key: "serials", label: "Serial numbers", kind: "lines" }]} />
        <Rows label="Operators" rows={conv.codes.operators as unknown as Obj[]} disabled={ro} make={() => ({ code: "", name: "" })}
          onSet={(r) => setCodes({ operators: r })} columns={[{ key: "code", label: "Code" }, { key: "name", label: "Name (as in Field)" }]} />
        <Rows label="Episodes" rows={conv.codes.episodes as unknown as Obj[]} disabled={ro} make={() => ({ code: "", number: "", title: "", productionNumber: "", traffic: {} })}
          onSet={(r) => setCodes({ episodes: r })}
          columns={[{ key: "code", label: "Code" }, { key: "number", label: "Number" }, { key: "title", label: "Title" }, { key: "productionNumber", label: "Production no." }]} />
      </fieldset>
      <p>Example: <span class="mono example">{example.path}</span></p>
      {worth.length > 0 && <div class="problem"><strong>Worth a look</strong><ul>{worth.map((w) => <li key={w}>{w}</li>)}</ul></div>}
    </div>
  );
}

const LEVELS = [["open", "Open"], ["needToKnow", "Need-to-know"], ["locked", "Locked"]] as const;
const PROVIDERS = [["google", "Google Drive"], ["onedrive", "OneDrive"], ["icloud", "iCloud Drive"], ["other", "the production's own cloud folder"]] as const;

function SecurityTab({ index, draft, ro, set }: TabProps) {
  const sec = normaliseSecurity(draft.security);
  const stored = (draft.security ?? {}) as Obj;
  const sync = (draft.sync ?? {}) as Obj;
  const branding = (draft.branding ?? {}) as Obj;
  const [logoNote, setLogoNote] = useState<string | null>(null);
  const setSec = (k: string, v: unknown) => set("security", k === "level" ? { level: v } : { ...stored, level: sec.level, [k]: v });
  const transports = [["folder", `Shared folder${sec.level === "locked" ? " (off = no cloud)" : ""}`], ["link", "Local-network link"], ["bundle", "Bundles (Send to production)"]] as const;
  const storedLogo = str(branding.logo);
  const badStored = storedLogo !== "" && checkLogo(storedLogo) !== null;
  const chooseLogo = async () => {
    setLogoNote(null);
    const path = await pickOpen({ title: "Choose the logo", filters: [{ name: "Logo", extensions: ["png", "jpg", "jpeg", "svg"] }] }).catch(() => null);
    if (!path) return;
    try {
      const logo = await fitLogo(await commandClient.readLogo(path));
      set("branding", logo, "logo");
    } catch (e) {
      setLogoNote(errorText(e));
    }
  };
  const other = prod.value?.shoots.find((_, i) => i !== index);
  return (
    <div>
      <fieldset aria-label="Shoot folder">
        <legend>Shoot folder</legend>
        <label>Shared folder <Field label="Shared folder" val={sync.folder} disabled={ro} onSet={(v) => set("sync", v, "folder")} /></label>
        <label>Where <Field label="Folder provider" kind="select" options={PROVIDERS} val={sync.folderProvider} disabled={ro} onSet={(v) => set("sync", v, "folderProvider")} /></label>
        <p class="muted mono">{str(sync.shootId)}</p>
      </fieldset>
      <fieldset aria-label="Security">
        <legend>Security</legend>
        <Field label="Security level" kind="select" options={LEVELS} val={sec.level} disabled={ro} onSet={(v) => setSec("level", v)} />
        {transports.map(([k, l]) => (
          <Field key={k} label={l} kind="check" val={sec.transports.includes(k)} disabled={ro}
            onSet={(on) => setSec("transports", on ? [...sec.transports.filter((t) => t !== k), k] : sec.transports.filter((t) => t !== k))} />
        ))}
        <Field label="Reference photos and voice notes may leave the phone" kind="check" val={sec.photos} disabled={ro} onSet={(v) => setSec("photos", v)} />
        <Field label="Send my day" kind="check" val={sec.sendMyDay} disabled={ro} onSet={(v) => setSec("sendMyDay", v)} />
        <Field label="Phone lock before the shoot opens" kind="check" val={sec.appLock} disabled={ro} onSet={(v) => setSec("appLock", v)} />
        <Field label="Screenshots (Android)" kind="check" val={sec.screenshots} disabled={ro} onSet={(v) => setSec("screenshots", v)} />
        <label>Delete days from phones after (days; blank never) <Field label="Retention days" kind="number" val={sec.retentionDays} disabled={ro}
          onSet={(v) => setSec("retentionDays", v)} /></label>
      </fieldset>
      <fieldset aria-label="Company branding">
        <legend>Company branding</legend>
        <p class="muted">Your company's name and logo at the top of the shoot screen on the crew's phones, and on the transfer reports, the security sheet and the wrap report.</p>
        <label>Company name <input aria-label="Company name" maxLength={80} placeholder={prod.value?.production.company ?? ""} value={str(branding.company)}
          disabled={ro} onInput={(e) => set("branding", value(e), "company")} /></label>
        {storedLogo && !badStored && <img class="logo" src={storedLogo} alt="Company logo" />}
        {badStored && <p class="problem">The logo saved here isn't one the phones can show. Choose it again, or remove it.</p>}
        <button disabled={ro} onClick={() => void chooseLogo()}>Choose the logo…</button>
        {storedLogo && <button disabled={ro} onClick={() => set("branding", "", "logo")}>Remove the logo</button>}
        {other && <button disabled={ro} onClick={() => set("branding", structuredClone(other.draft.branding ?? {}))}>Use the same as another shoot</button>}
        {logoNote && <p class="problem">{logoNote}</p>}
      </fieldset>
    </div>
  );
}

function PublishTab({ index, entry, ro }: TabProps) {
  const [text, setText] = useState("");
  const [includeOld, setIncludeOld] = useState(false);
  const [busy, setBusy] = useState(false);
  const preview = publishPreview(entry);
  const go = async () => {
    setBusy(true);
    if (await publish(index, text, includeOld)) setText("");
    setBusy(false);
  };
  return (
    <div class="publish">
      <p>{preview.goes}</p>
      {preview.checks.length > 0 && (
        <div class="problem" aria-label="Worth a look first"><strong>Worth a look first</strong><ul>{preview.checks.map((c) => <li key={c}>{c}</li>)}</ul></div>
      )}
      <h4>Changes since the last version</h4>
      <ul class="changes">{preview.changes.map((c) => <li key={c}>{c}</li>)}</ul>
      <label>A note for the crew <textarea aria-label="A note for the crew" value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} /></label>
      <label><input type="checkbox" checked={includeOld} onChange={(e) => setIncludeOld((e.target as HTMLInputElement).checked)} /> Include documents sent before (for crew who join now)</label>
      <button disabled={busy || ro} onClick={go}>Publish version {preview.version}</button>
      <h4>Published</h4>
      <ul class="published">
        {entry.history.slice().reverse().map((h) => {
          const by = (h.issuedBy ?? {}) as Obj;
          const when = str(h.issued).replace("T", " ").slice(0, 16);
          return <li key={str(h.version)}>v{str(h.version)} · {when} · {str(by.name)}{str(h.note) ? ` · ${str(h.note)}` : ""}</li>;
        })}
      </ul>
    </div>
  );
}

function PersonalTab({ index, entry, ro }: TabProps) {
  const [person, setPerson] = useState("");
  const [notes, setNotes] = useState<Record<number, string>>({});
  return (
    <div>
      <p class="muted">{PERSONAL_INTRO}</p>
      {entry.personal.map((p, i) => (
        <fieldset key={p.id} aria-label={`Personal pack of ${p.person}`}>
          <legend>{p.person}</legend>
          <Rows label={`Travel of ${p.person}`} rows={p.travel as unknown as Obj[]} disabled={ro}
            onSet={(rows) => editEntry(index, (e) => { e.personal[i]!.travel = rows as never; return e; })}
            make={() => ({ id: rowId(), kind: "flight", date: "", time: "", title: "", ref: "", note: "" })}
            columns={[{ key: "kind", label: "Kind", kind: "select", options: TRAVEL_KINDS.map((k) => [k, k[0]!.toUpperCase() + k.slice(1)] as const) },
              { key: "date", label: "Date", kind: "date" }, { key: "time", label: "Time", kind: "time" }, { key: "title", label: "Title" },
              { key: "ref", label: "Reference" }, { key: "note", label: "Note" }]} />
          <ul>{p.documents.map((d) => <li key={str(d.id)}>{str(d.fileName)}</li>)}</ul>
          <button disabled={ro} onClick={() => void attachDocument(index, "other", i)}>Attach a ticket…</button>
          <input aria-label={`Note for ${p.person}`} placeholder="Note" value={notes[i] ?? ""} onInput={(e) => setNotes({ ...notes, [i]: value(e) })} />
          <button disabled={ro} onClick={() => void publishPersonal(index, i, notes[i] ?? "")}>Save {p.person}'s pack</button>
          {p.history.length > 0 && <p class="muted">Last sent: v{str(p.history[p.history.length - 1]!.version)}</p>}
        </fieldset>
      ))}
      <div class="row">
        <input aria-label="Person's name (as in Field)" placeholder="Name (as in Field)" value={person} onInput={(e) => setPerson(value(e))} />
        <button disabled={ro || !person.trim()} onClick={() => { addPerson(index, person); setPerson(""); }}>Add a person</button>
      </div>
    </div>
  );
}

/** Per published pack: who has seen the latest version and who only an older one. */
export function receiptRows(entry: ShootEntry): { pack: string; latest: number; seen: string[]; older: string[] }[] {
  const packs = [{ id: str(entry.draft.id), title: str(entry.draft.title), history: entry.history },
    ...entry.personal.map((p) => ({ id: p.id, title: p.person, history: p.history }))].filter((p) => p.history.length > 0);
  return packs.map((p) => {
    const latest = Number(p.history[p.history.length - 1]!.version ?? 0);
    const newest = new Map<string, { name: string; version: number }>();
    for (const r of entry.receipts.filter((r) => r.pack === p.id)) {
      const k = r.name.toLowerCase();
      if ((newest.get(k)?.version ?? -1) < r.version) newest.set(k, { name: r.name, version: r.version });
    }
    const all = [...newest.values()];
    return { pack: p.title, latest, seen: all.filter((x) => x.version >= latest).map((x) => x.name),
      older: all.filter((x) => x.version < latest).map((x) => `${x.name} (v${x.version})`) };
  });
}

function ReceiptsTab({ index, entry }: TabProps) {
  const [text, setText] = useState("");
  const rows = receiptRows(entry);
  return (
    <div>
      <textarea aria-label="Paste the crew's messages" placeholder="Paste the crew's “Got it” messages or a whole chat export" value={text}
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      <button disabled={!text.trim()} onClick={() => { pasteReceipts(index, text); setText(""); }}>Read the receipts</button>
      <table aria-label="Who has seen it">
        <thead><tr><th>Pack</th><th>Latest</th><th>Seen the latest</th><th>Only an older version</th></tr></thead>
        <tbody>{rows.map((r) => <tr key={r.pack}><td>{r.pack}</td><td>v{r.latest}</td><td>{r.seen.join(", ")}</td><td>{r.older.join(", ")}</td></tr>)}</tbody>
      </table>
    </div>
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
    </div>
  );
}

