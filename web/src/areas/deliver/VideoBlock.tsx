// The Deliver step's video part: what the clips carry, where the exports go, the formats, the
// export run and what it wrote; then the lists for producers and stock.
import { useEffect } from "preact/hooks";
import { baseName } from "../../client/paths";
import { words } from "../../client/platform";
import { busyTask, stopBusyTask } from "../../shell/activity";
import { CATALOGUE, featureShown } from "../../shell/features";
import { goView, lookView } from "../../shell/navigation";
import { isClip } from "../../job/records";
import { keywords, lists, state } from "../../job/store";
import { world } from "../../job/places/step";
import { usableTag } from "../../job/write/saveKeywords";
import { makeShootReport } from "../../job/shootReport";
import {
  applyTakes, chooseExportFolder, FORMAT_ROWS, isWindows, lastRun, LIST_TEXTS as L, MANIFEST_HINT, revealWritten, runExportNow,
  saveLocations, saveManifestsNow, saveReleaseRegister, saveShutterstock, setFormat, usesZarim, VIDEO_TEXTS as T,
} from "./actions";
import { LogImport } from "./LogImport";
import "./deliver.css";
import { change } from "../../job/store";

const shown = (key: string) => {
  const f = CATALOGUE.find((r) => r.key === key);
  return !!f && featureShown(f, lookView.value);
};

export function VideoBlock() {
  const clips = lists.value.all.filter(isClip);
  const fieldTakes = state.value.fieldTakes;
  useEffect(() => applyTakes(), [fieldTakes, lists.value.all]);
  const w = world.value;
  const tags = keywords.value.tags;
  const busy = busyTask.value;
  const s = state.value;
  const fm = words().fileManager;
  const zarim = usesZarim.value;
  if (!clips.length) return <p>{T.noClips}</p>;
  const placed = clips.filter((c) => w.groupOf(c.path)).length;
  const tagged = clips.filter((c) => {
    const t = tags[c.path];
    return usableTag(t) && t.approved && t.keywords.length > 0;
  }).length;
  const noTc = clips.filter((c) => !(c as { timecode?: unknown }).timecode).length;
  const formats = s.exportFormats;
  const rows = FORMAT_ROWS(isWindows());
  const anyFormat = rows.some(([k]) => formats[k]) || formats.manifest;
  const reason = !s.exportDir ? T.needFolder : !anyFormat ? T.needFormat : "";
  const run = lastRun.value;
  return (
    <div class="video-block">
      {shown("logs") && <LogImport />}
      <p class="video-summary">
        {T.summary(clips.length, placed, tagged)}
        {noTc > 0 ? ` ${T.noTimecode(noTc)}` : ""}
      </p>
      <div class="save-in">
        <strong>{T.saveIn}</strong> <button disabled={!!busy} onClick={() => void chooseExportFolder()}>{T.change}</button>{" "}
        <code>{s.exportDir || T.chooseFolder}</code>
      </div>
      <div class="export-formats">
        {rows.map(([key, label, hint]) => (
          <label key={key} class="choice">
            <input type="checkbox" checked={formats[key]} onChange={(e) => setFormat(key, (e.target as HTMLInputElement).checked)} /> {label}{" "}
            <span class="muted">{hint}</span>
          </label>
        ))}
        <label class="choice">
          <input type="checkbox" checked={formats.manifest} onChange={(e) => setFormat("manifest", (e.target as HTMLInputElement).checked)} /> {T.manifestLabel(zarim)}{" "}
          <span class="muted">{MANIFEST_HINT(zarim)}</span>
        </label>
      </div>
      <p class="export-actions">
        <button class="primary" disabled={!!busy || !!reason} onClick={() => void runExportNow()}>{T.exportButton(clips.length)}</button>{" "}
        {reason && <span class="muted">{reason}</span>}
        {busy && (
          <span>
            {T.waiting(busy.label)} <button onClick={stopBusyTask}>{T.stopIt}</button>
          </span>
        )}{" "}
        <button disabled={!!busy || !lists.value.files.length} title={T.shootReportTitle} onClick={() => void makeShootReport()}>{T.shootReport}</button>{" "}
        {run && run.written.length + run.sidecars + run.manifests > 0 && <button onClick={() => void revealWritten()}>{T.showIn(fm)}</button>}
      </p>
      {run && (
        <ul class="written">
          {run.written.map((p) => <li key={p}>{baseName(p)}</li>)}
          {run.sidecars > 0 && <li>{T.sidecarsLine(run.sidecars)}</li>}
          {run.manifests > 0 && <li>{T.manifestsLine(run.manifests)}</li>}
        </ul>
      )}
    </div>
  );
}

export function ListsBlock() {
  const files = lists.value.files;
  const busy = busyTask.value !== null;
  const s = state.value;
  const tags = keywords.value.tags;
  const stock = files.filter((f) => {
    const t = tags[f.path];
    return usableTag(t) && t.approved && t.keywords.length > 0;
  }).length;
  const off = busy || !files.length;
  const zarim = usesZarim.value;
  return (
    <section aria-label={L.heading} class="lists-block">
      <h3>{L.heading}</h3>
      <p><button disabled={off} onClick={() => void saveLocations()}>{L.locations}</button> <span class="muted">{L.locationsHint}</span></p>
      <p><button disabled={off} onClick={() => void saveManifestsNow()}>{T.manifestLabel(zarim)}</button> <span class="muted">{MANIFEST_HINT(zarim)}</span></p>
      <p><button disabled={off || !stock} onClick={() => void saveShutterstock()}>{L.stock}</button> <span class="muted">{L.stockHint(stock)}</span></p>
      {s.fieldReleases.length > 0 && <p><button disabled={busy} onClick={() => void saveReleaseRegister()}>{L.register}</button></p>}
      <label class="field">
        {L.categories}{" "}
        <input type="text" placeholder={L.categoriesPlaceholder} value={s.stockCategories} onInput={(e) => change((st) => void (st.stockCategories = (e.target as HTMLInputElement).value))} />
      </label>{" "}
      <label class="choice">
        <input type="checkbox" checked={s.stockEditorial} onChange={(e) => change((st) => void (st.stockEditorial = (e.target as HTMLInputElement).checked))} /> {L.editorial}
      </label>
      <p class="muted">{L.stockNote}</p>
    </section>
  );
}

export function BrowseButton() {
  return <p><button onClick={() => goView("browse")}>{T.browse}</button></p>;
}

export const showsLists = () => shown("lists");
