// The Emergency tab: the country and its local numbers, the medical provider and what it will ask.
import { countryEntry, countryNote, checkLocalNumbers, EMERGENCY_NUMBERS } from "../emergency";
import type { Obj } from "../shoot";
import { } from "../store";
import { str, list, value, Field, Rows } from "../fields";
import type { TabProps } from "./tab";

export function EmergencyTab({ draft, ro, set }: TabProps) {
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
