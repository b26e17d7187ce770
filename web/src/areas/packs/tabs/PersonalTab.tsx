// The Personal packs tab: each person's own travel pack.
import { useState } from "preact/hooks";
import { PERSONAL_INTRO, TRAVEL_KINDS } from "../personal";
import { rowId, type Obj } from "../shoot";
import { addPerson, attachDocument, editEntry, publishPersonal } from "../store";
import { str, value, Rows } from "../fields";
import type { TabProps } from "./tab";

export function PersonalTab({ index, entry, ro }: TabProps) {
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
