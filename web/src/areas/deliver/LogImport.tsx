// "On-set and sound logs": read a log export, say which column means what and how rows find
// their clips, then lay the values onto the clips.
import { signal } from "@preact/signals";
import { busyTask } from "../../shell/activity";
import { LOG_FIELDS, type LogMapping, type MatchMode } from "../../delivery/logImport";
import {
  applyLog, clipsWithDetails, copyUnmatched, forgetLogDetails, importLog, LOG_TEXTS as T, logMapping, logResult, logTable,
  saveMapping, savedMappings,
} from "./actions";

const mappingName = signal("");

function ColumnChooser({ label, value, columns, onPick }: { label: string; value: string | undefined; columns: string[]; onPick: (v: string | undefined) => void }) {
  return (
    <label class="field">
      {label}{" "}
      <select value={value ?? ""} onChange={(e) => onPick((e.target as HTMLSelectElement).value || undefined)}>
        <option value="">{T.none}</option>
        {columns.map((c) => <option key={c} value={c}>{c}</option>)}
      </select>
    </label>
  );
}

const edit = (patch: (m: LogMapping) => LogMapping) => {
  if (logMapping.value) logMapping.value = patch(logMapping.value);
};

export function LogImport() {
  const t = logTable.value;
  const m = logMapping.value;
  const r = logResult.value;
  const busy = busyTask.value !== null;
  const n = clipsWithDetails.value;
  const columns = t?.table.columns ?? [];
  return (
    <section aria-label={T.heading} class="log-import">
      <h4>{T.heading}</h4>
      <p class="muted">{T.subtitle}{n ? T.withDetails(n) : ""}</p>
      <p>
        <button disabled={busy} onClick={() => void importLog()}>{T.importButton}</button>{" "}
        {savedMappings.value.length > 0 && t && (
          <label class="field">
            {T.savedMappings}{" "}
            <select value="" onChange={(e) => {
              const pick = savedMappings.value.find((x) => x.name === (e.target as HTMLSelectElement).value);
              if (pick) logMapping.value = pick;
            }}>
              <option value="">{T.none}</option>
              {savedMappings.value.map((x) => <option key={x.name} value={x.name}>{x.name}</option>)}
            </select>
          </label>
        )}
      </p>
      {t && <p class="log-read">{T.read(t.file, t.table.rows.length, t.table.columns)}</p>}
      {t && m && (
        <div class="log-mapping">
          <fieldset>
            <legend>{T.matchBy}</legend>
            {(Object.keys(T.modes) as MatchMode[]).map((mode) => (
              <label key={mode} class="choice">
                <input type="radio" name="log-match" checked={m.match === mode} onChange={() => edit((x) => ({ ...x, match: mode }))} /> {T.modes[mode]}
              </label>
            ))}
          </fieldset>
          {m.match === "clip" && <ColumnChooser label={T.clipColumn} value={m.clipColumn} columns={columns} onPick={(v) => edit((x) => ({ ...x, clipColumn: v }))} />}
          {m.match === "source" && <ColumnChooser label={T.sourceColumn} value={m.sourceColumn} columns={columns} onPick={(v) => edit((x) => ({ ...x, sourceColumn: v }))} />}
          {m.match === "tc" && (
            <>
              <ColumnChooser label={T.tapeColumn} value={m.tapeColumn} columns={columns} onPick={(v) => edit((x) => ({ ...x, tapeColumn: v }))} />
              <ColumnChooser label={T.tcColumn} value={m.tcColumn} columns={columns} onPick={(v) => edit((x) => ({ ...x, tcColumn: v }))} />
            </>
          )}
          {LOG_FIELDS.map((f) => (
            <ColumnChooser key={f} label={T.fields[f]} value={m.fields[f]} columns={columns} onPick={(v) => edit((x) => ({ ...x, fields: { ...x.fields, [f]: v } }))} />
          ))}
          <p>
            <button disabled={busy} onClick={applyLog}>{T.apply}</button>
          </p>
          <p>
            <input type="text" aria-label={T.nameField} placeholder={T.nameField} value={mappingName.value} onInput={(e) => (mappingName.value = (e.target as HTMLInputElement).value)} />{" "}
            <button disabled={!mappingName.value.trim()} onClick={() => void saveMapping(mappingName.value)}>{T.saveMapping}</button>
          </p>
        </div>
      )}
      {r && r.unmatched.length > 0 && (
        <div class="log-unmatched">
          <p>{T.unmatched(r.unmatched.length)} <button onClick={() => void copyUnmatched()}>{T.copyThem}</button></p>
          <ul>{r.unmatched.slice(0, 8).map((u) => <li key={u.row}>{T.row(u.row, u.text)}</li>)}</ul>
        </div>
      )}
      {n > 0 && <p><button disabled={busy} onClick={forgetLogDetails}>{T.forget}</button></p>}
      <p class="muted">{T.note}</p>
    </section>
  );
}
