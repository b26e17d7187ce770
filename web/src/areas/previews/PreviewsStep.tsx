// Step 5, "Previews": where previews go and how big, frames of clips, the one action that makes
// what is missing, the files with no preview, and leaving out what isn't worth tagging.
import { PickBlock } from "../picker/PickBlock";
import { useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { assetUrl, baseName, isInsideFolder, parentFolder } from "../../client/paths";
import { words } from "../../client/platform";
import { choosePaths } from "../../job/pathBox";
import { PREVIEW_TEXTS as T, durationOf, frameCount, framesPerMinOf, previewAction, type PreviewRecord } from "../../job/previews/plan";
import { PREVIEWS_STEP, makePreviews, previewFailures, toggleLeftOut } from "../../job/previews/run";
import { isClip, jpegTwins, type MediaRecord } from "../../job/records";
import { change, keywords, lists, state } from "../../job/store";
import { busyTask } from "../../shell/activity";
import { Pager } from "../../shell/Pager";
import { stepName } from "../../shell/features";
import { goStep, goView, lookView, visible } from "../../shell/navigation";
import { backgroundPreviewsText } from "../../job/write/previews";
import { FailureList } from "../failures/FailureList";
import "../keywords/keywords.css";

const PAGE = 60;

async function chooseFolder(): Promise<void> {
  const [dir] = await choosePaths({ title: T.dialogTitle, directory: true, defaultPath: state.value.folders[0] });
  if (dir) change((s) => void (s.outDir = dir));
}

export function ClipSettings({ clips }: { clips: MediaRecord[] }) {
  const s = state.value;
  const longest = Math.max(0, ...clips.map((c) => durationOf(c) ?? 0));
  const total = clips.reduce((n, c) => n + frameCount(durationOf(c), s.framesPerMin), 0);
  return (
    <section aria-label={T.perMin}>
      <label>{T.perMin}{" "}
        <input type="number" min={1} max={12} value={s.framesPerMin}
          onChange={(e) => {
            const box = e.target as HTMLInputElement;
            const v = framesPerMinOf(box.value, s.framesPerMin);
            change((st) => void (st.framesPerMin = v));
            // The box shows what the job now uses: 13 reads 12, not a number nothing took.
            box.value = String(v);
          }} />
      </label>
      <p class="muted">{T.spread(longest, frameCount(longest, s.framesPerMin), total, clips.length)}</p>
      <label><input type="checkbox" checked={s.logBoost} onChange={(e) => change((st) => void (st.logBoost = (e.target as HTMLInputElement).checked))} />{" "}{T.boost}</label>
    </section>
  );
}

function LeaveOut() {
  const all = lists.value.all;
  const excluded = new Set(state.value.excluded);
  const previews = keywords.value.previews;
  const [only, setOnly] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [last, setLast] = useState<number | null>(null);
  const folderOf = (f: MediaRecord) => state.value.folders.find((d) => isInsideFolder(f.path, d)) ?? parentFolder(f.path);
  const folders = [...new Set(all.map(folderOf))];
  const shown = only ? all.filter((f) => folderOf(f) === only) : all;
  const pages = Math.max(1, Math.ceil(shown.length / PAGE));
  const at = Math.min(page, pages - 1);
  const click = (i: number, shift: boolean) => {
    const f = shown[i];
    const out = !excluded.has(f.path);
    const run = shift && last !== null ? shown.slice(Math.min(last, i), Math.max(last, i) + 1) : [f];
    toggleLeftOut(run.map((r) => r.path), out);
    setLast(i);
  };
  return (
    <section aria-label={T.leaveOutTitle}>
      <h3>{T.leaveOutTitle}</h3>
      <p class="muted">{excluded.size ? T.leftOut(all.filter((f) => excluded.has(f.path)).length) : T.clickToLeave}</p>
      <p class="muted">{T.leaveOutLead}</p>
      {folders.length > 1 && (
        <table>
          <thead><tr><th>{T.folderColumn}</th><th>Days</th><th>Files</th><th>Left out</th><th /></tr></thead>
          <tbody>
            {folders.map((d) => {
              const inIt = all.filter((f) => folderOf(f) === d);
              const days = new Set(inIt.map((f) => (f.captured ?? "").slice(0, 10)).filter(Boolean)).size;
              const out = inIt.filter((f) => excluded.has(f.path)).length;
              return (
                <tr key={d}>
                  <td><button class="link" onClick={() => { setOnly(d); setPage(0); }}>{baseName(d)}</button>{only === d ? T.shownBelow : ""}</td>
                  <td>{days}</td><td>{inIt.length}</td><td>{out}</td>
                  <td>
                    {out < inIt.length && <button onClick={() => toggleLeftOut(inIt.map((f) => f.path), true)}>{T.leaveAll}</button>}
                    {out > 0 && <button onClick={() => toggleLeftOut(inIt.map((f) => f.path), false)}>{T.bringBack}</button>}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {only && <p>{T.showingOnly(baseName(only))}<button class="link" onClick={() => setOnly(null)}>{T.showAll}</button></p>}
      <ul class="picture-grid" aria-label="Pictures">
        {shown.slice(at * PAGE, at * PAGE + PAGE).map((f, k) => {
          const i = at * PAGE + k;
          const pv = (previews[f.path] as PreviewRecord | undefined)?.preview;
          const out = excluded.has(f.path);
          return (
            <li key={f.path} class={out ? "left-out" : ""}>
              <button title={baseName(f.path)} aria-pressed={out} onClick={(e) => click(i, e.shiftKey)}>
                {pv ? <img src={assetUrl(pv)} alt={baseName(f.path)} loading="lazy" /> : <span>{baseName(f.path)}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      <Pager at={at} pages={pages} setPage={setPage} />
    </section>
  );
}

export function PreviewsStep() {
  const s = state.value;
  const files = lists.value.files;
  const previews = keywords.value.previews;
  const twins = new Set(jpegTwins(lists.value.all));
  const clips = files.filter(isClip);
  const action = previewAction(files, previews, s.framesPerMin, twins);
  const busy = busyTask.value !== null;
  const background = backgroundPreviewsText();
  const failed = Object.entries(previewFailures.value).map(([path, message]) => ({ path, message }));
  const anyPreview = files.some((f) => f.path in previews);
  const shownSteps = visible.value;
  const next = shownSteps[shownSteps.indexOf(PREVIEWS_STEP) + 1];
  return (
    <div class="previews-step">
      <p>{T.lead}</p>
      <section aria-label={T.saveIn}>
        <p>{T.saveIn} <strong>{s.outDir || T.chooseFolder}</strong>{" "}
          <button disabled={busy} onClick={() => void chooseFolder()}>{T.change}</button>{" "}
          {s.outDir && <button onClick={() => void commandClient.revealInFinder(s.outDir)}>Show in {words().fileManager}</button>}
        </p>
        <label>{T.longest}{" "}
          <select value={String(s.maxPx)} disabled={busy} onChange={(e) => change((st) => void (st.maxPx = Number((e.target as HTMLSelectElement).value)))}>
            {[1600, 2048, 3072].map((px) => <option key={px} value={String(px)}>{px} px</option>)}
          </select>
        </label>
      </section>
      {clips.length > 0 && <ClipSettings clips={clips} />}
      {background && <p class="muted" role="status">{background}</p>}
      <div class="row">
        {action.done
          ? <p>{action.text}</p>
          : <button class="primary" disabled={busy || !s.outDir} title={s.outDir ? undefined : T.needsFolder} onClick={() => void makePreviews()}>{action.text}</button>}
        {!action.done && !s.outDir && <p class="notice">{T.needsFolder}</p>}
      </div>
      {failed.length > 0 && <FailureList step={PREVIEWS_STEP} title={T.failuresTitle} items={failed} retry={(paths) => void makePreviews(paths)} />}
      <PickBlock />
      <LeaveOut />
      <div class="row next">
        {!anyPreview && <p class="muted">{s.outDir ? T.nextWaits : T.nextNeedsFolder}</p>}
        {next !== undefined
          ? <button class="primary" disabled={!anyPreview} onClick={() => goStep(next)}>Next: {stepName(next, lookView.value.shows)}</button>
          : <button class="primary" disabled={!anyPreview} onClick={() => goView("overview")}>Next: Job overview</button>}
      </div>
    </div>
  );
}
