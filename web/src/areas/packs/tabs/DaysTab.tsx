// The Days tab: one row per day of the shoot.
import type { Obj } from "../shoot";
import { str, list, Field, Rows } from "../fields";
import type { TabProps } from "./tab";

const DAY_TYPES = ["travel", "recce", "rig", "shoot", "rest", "other"].map((t) => [t, t[0]!.toUpperCase() + t.slice(1)] as const);

export function DaysTab({ draft, ro, set }: TabProps) {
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
