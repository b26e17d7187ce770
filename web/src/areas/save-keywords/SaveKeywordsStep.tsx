// Step 7, "Save keywords": the keyword mode, the caption options, what will be saved, the
// button, the failure list, the Capture One notes and the backups.
import { busyTask, stopBusyTask } from "../../shell/activity";
import { goStep } from "../../shell/navigation";
import { keywords, lists, state, change } from "../../job/store";
import { BackupsBlock } from "./BackupsBlock";
import { FailureList } from "../failures/FailureList";
import { saveKeywords, SAVE_STEP } from "../../job/write/saveKeywords";
import { markAllToSaveAgain, setKeywordMode, stepSummary, STEP_TEXTS as T } from "../../job/write/step";

const OTHERS_SHOWN = 12;

function Waiting() {
  const t = busyTask.value;
  if (!t || t.what === "writingKeywords") return null;
  return (
    <p class="notice">
      Waiting for “{t.label}” to finish{t.progress ? ` (${t.progress.done} of ${t.progress.total})` : ""}.{" "}
      {t.progress && <button onClick={stopBusyTask}>Stop it</button>}
    </p>
  );
}

export function SaveKeywordsStep() {
  const s = state.value;
  const sum = stepSummary(lists.value.files, keywords.value.tags);
  const busy = busyTask.value !== null;
  const replace = s.keywordMode === "replace";
  const more = Math.max(0, sum.otherWords.length - OTHERS_SHOWN);
  return (
    <div class="save-keywords">
      <p>{T.intro}</p>
      <Waiting />
      <fieldset>
        <legend>{T.modeTitle}</legend>
        <label class="choice">
          <input type="radio" name="keyword-mode" checked={!replace} onChange={() => setKeywordMode("keep")} /> {T.keep}{" "}
          <span class="muted">{T.keepHint}</span>
        </label>
        <label class="choice">
          <input type="radio" name="keyword-mode" checked={replace} onChange={() => setKeywordMode("replace")} /> {T.replace}{" "}
          <span class="muted">{T.replaceHint}</span>
        </label>
        {sum.withOthers > 0 && <p>{T.others(sum.withOthers, sum.otherWords.slice(0, OTHERS_SHOWN), more, replace)}</p>}
      </fieldset>
      <label class="choice">
        <input type="checkbox" checked={s.includeCaptions} onChange={(e) => change((n) => (n.includeCaptions = (e.target as HTMLInputElement).checked))} />{" "}
        {T.captions}
      </label>
      <label class="choice">
        <input type="checkbox" checked={s.captionDateline} onChange={(e) => change((n) => (n.captionDateline = (e.target as HTMLInputElement).checked))} />{" "}
        {T.dateline} <span class="muted">{T.datelineHint}</span>
      </label>
      <p>{T.counts(sum.approved, sum.saved, sum.starredOnly)}</p>
      {sum.clips > 0 && <p class="muted">{T.clips}</p>}
      {sum.toSave > 0 ? (
        <p><button class="primary" disabled={busy} onClick={() => void saveKeywords()}>{T.save(sum.toSaveFiles)}</button></p>
      ) : sum.approved > 0 ? (
        <p>{T.allSaved} <button disabled={busy} onClick={markAllToSaveAgain}>{T.saveAgain}</button></p>
      ) : (
        <p>{T.nothing} <button onClick={() => goStep(6)}>{T.goTag}</button></p>
      )}
      {(sum.failedTagging > 0 || sum.untagged > 0) && (
        <p class="muted">
          {sum.failedTagging > 0 && T.untaggable(sum.failedTagging)}
          {sum.untagged > 0 && T.untagged(sum.untagged)}
          <button onClick={() => goStep(6)}>{T.goTag}</button>
        </p>
      )}
      <FailureList step={SAVE_STEP} title={T.failures} retry={(paths) => void saveKeywords(paths)} />
      <section aria-label={T.readyTitle}>
        <h3>{T.readyTitle}</h3>
        <p>{T.readyImport}</p>
        <p class="muted">{T.readyCatalogue}</p>
      </section>
      <BackupsBlock />
    </div>
  );
}
