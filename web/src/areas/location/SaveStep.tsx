// Step 3, "Save positions": what each camera will write, the button, and the files GPS couldn't
// be written to.
import { busyTask } from "../../shell/activity";
import { stepName } from "../../shell/features";
import { goStep, goView, lookView, visible } from "../../shell/navigation";
import { change, state } from "../../job/store";
import { NO_CLIPS, nothingToSave } from "../../job/location/savePositions";
import { currentPlan, lastSave, runSavePositions, saveFailures } from "../../job/location/state";
import { offsetText } from "../../job/location/time";
import { plural } from "../../client/plural";

export function SaveStep() {
  const plan = currentPlan.value;
  const busy = busyTask.value !== null;
  const failures = saveFailures.value;
  return (
    <div class="save-step">
      <p>Saves each file's position into the file itself. The first time a file is changed, an untouched copy is kept beside it (…_original), so everything can be undone with Restore originals. You delete the copies at the end, once Capture One shows the files correctly.</p>
      <label>
        <input type="checkbox" checked={state.value.skipTagged} onChange={(e) => change((s) => (s.skipTagged = (e.target as HTMLInputElement).checked))} />{" "}
        Leave files that already have GPS alone
      </label>
      <table class="save-plan">
        <thead><tr><th>Camera</th><th>Offset</th><th>To write</th><th>Expected to match</th></tr></thead>
        <tbody>
          {plan.cameras.map((c) => (
            <tr key={c.key}>
              <td>{c.label}</td>
              <td>{c.offset === null ? (c.unnamed ? "no clock" : "not set") : offsetText(c.offset)}</td>
              <td>{c.toWrite.length}</td>
              <td>{c.offset === null ? 0 : c.matched}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {plan.pinned.length > 0 && <p>{plan.pinned.length} stills get a position you set by hand on the map step.</p>}
      <p class="muted">{NO_CLIPS}</p>
      {plan.count > 0 ? (
        <button class="primary" disabled={busy} onClick={() => void runSavePositions()}>Save positions to {plural(plan.count, "file")}</button>
      ) : (
        // Right after a save the plan is empty because of it: the outcome says so alone.
        !lastSave.value && <p>{nothingToSave(plan)}</p>
      )}
      {lastSave.value && <p role="status">Saved. {plural(lastSave.value.written, "file now has", "files now have")} GPS in the file.</p>}
      {failures.length > 0 && (
        <section aria-label="Files the GPS couldn't be written to">
          <h3>Files the GPS couldn't be written to</h3>
          <ul>{failures.map((f) => <li key={f.path}>{f.path}: {f.message}</li>)}</ul>
          <button disabled={busy} onClick={() => void runSavePositions(failures.map((f) => f.path))}>Retry</button>
        </section>
      )}
      <NextAfterSave />
    </div>
  );
}

function NextAfterSave() {
  const shown = visible.value;
  const next = shown[shown.indexOf(3) + 1];
  return (
    <div class="row next">
      {next !== undefined
        ? <button class="primary" onClick={() => goStep(next)}>Next: {stepName(next, lookView.value.shows)}</button>
        : <button class="primary" onClick={() => goView("overview")}>Next: Job overview</button>}
    </div>
  );
}
