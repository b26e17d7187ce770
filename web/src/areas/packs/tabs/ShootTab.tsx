// The Shoot tab: the title, the office contact, notices, briefings, permits and the risk assessment.
import { rowId, type Obj } from "../shoot";
import { list, Field, Rows } from "../fields";
import type { TabProps } from "./tab";

export function ShootTab({ draft, ro, set }: TabProps) {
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
