// The Deliver step's stills block: where each photo app finds what was saved, the still-write
// choice and sidecars for every raw on request.
import { busyTask } from "../../shell/activity";
import { isClip } from "../../job/records";
import { lists, state } from "../../job/store";
import { setStillWrite } from "../../job/write/prepare";
import { copySelects, currentSelects, SELECTS_TEXTS, selectsMin } from "../../job/picking/selects";
import { photoApps, rawsNeedingSidecars, STILLS_TEXTS, writeSidecarsForRaws } from "../../job/write/stills";

export function StillsBlock() {
  const n = lists.value.files.filter((f) => !isClip(f)).length;
  if (!n) return null;
  const sidecars = state.value.stillWrite === "sidecar";
  const raws = sidecars ? [] : rawsNeedingSidecars();
  const busy = busyTask.value !== null;
  return (
    <section aria-label={STILLS_TEXTS.heading}>
      <h3>{STILLS_TEXTS.heading}</h3>
      <p>{sidecars ? STILLS_TEXTS.sidecarMode(n) : STILLS_TEXTS.insideMode(n)}</p>
      <label class="choice">
        <input type="radio" name="still-write" checked={!sidecars} disabled={busy} onChange={() => void setStillWrite("inside")} />{" "}
        {STILLS_TEXTS.inside} <span class="muted">{STILLS_TEXTS.insideHint}</span>
      </label>
      <label class="choice">
        <input type="radio" name="still-write" checked={sidecars} disabled={busy} onChange={() => void setStillWrite("sidecar")} />{" "}
        {STILLS_TEXTS.sidecar} <span class="muted">{STILLS_TEXTS.sidecarHint}</span>
      </label>
      <table>
        <tbody>
          {photoApps(sidecars).map(([app, how]) => (
            <tr key={app}><th scope="row">{app}</th><td>{how}</td></tr>
          ))}
        </tbody>
      </table>
      <p>
        {SELECTS_TEXTS.heading}{" "}
        <select aria-label="Selects" value={selectsMin.value} onChange={(e) => (selectsMin.value = Number(e.currentTarget.value))}>
          {SELECTS_TEXTS.levels.map((label, i) => <option key={label} value={i + 1}>{label}</option>)}
        </select>{" "}
        {(() => {
          const n = currentSelects().length;
          return <button disabled={busy || n === 0} onClick={() => void copySelects()}>{SELECTS_TEXTS.copy(n)}</button>;
        })()}{" "}
        <span class="muted">{SELECTS_TEXTS.note}</span>
      </p>
      {raws.length > 0 && (
        <p>
          <button disabled={busy} onClick={() => void writeSidecarsForRaws()}>{STILLS_TEXTS.writeButton(raws.length)}</button>{" "}
          <span class="muted">{STILLS_TEXTS.writeHint}</span>
        </p>
      )}
    </section>
  );
}
