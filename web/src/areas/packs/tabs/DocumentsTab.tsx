// The Documents tab: the documents the pack carries, their status and what each covers.
import { useState } from "preact/hooks";
import type { Obj } from "../shoot";
import { attachDocument } from "../store";
import { str, list, Field } from "../fields";
import type { TabProps } from "./tab";

const DOC_KINDS = [["callSheet", "Call sheet"], ["riskAssessment", "Risk assessment"], ["droneRiskAssessment", "Drone risk assessment"],
  ["permit", "Permit"], ["insurance", "Insurance"], ["release", "Release"], ["shotList", "Shot list"], ["procedure", "Procedure"],
  ["other", "Other"]] as const;
const STATUSES = [["draft", "Draft"], ["signed", "Signed"], ["superseded", "Superseded"]] as const;
const COVERS = ["days", "contacts", "emergency", "comms", "hospitals", "airstrips", "permits", "briefings", "risk"];

export function DocumentsTab({ index, draft, entry, ro, set }: TabProps) {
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
