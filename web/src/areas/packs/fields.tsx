// The small editing pieces every tab of a shoot's pack is built from: a labelled field and a
// table of rows with Add and Remove.
import type { Obj } from "./shoot";

export const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
export const list = (v: unknown): Obj[] => (Array.isArray(v) ? (v as Obj[]) : []);
export const value = (e: Event) => (e.target as HTMLInputElement).value;

export interface Column {
  key: string;
  label: string;
  kind?: "text" | "number" | "check" | "select" | "date" | "time" | "lines";
  options?: readonly (readonly [string, string])[];
}

export function Field({ label, val, onSet, kind = "text", disabled, options, placeholder }: {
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
export function Rows({ label, rows, columns, onSet, disabled, make }: {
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
