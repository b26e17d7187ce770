// Step 5's pick block and step 6's way into the picker.
import { CATALOGUE, featureShown } from "../../shell/features";
import { lookView } from "../../shell/navigation";
import { busyTask } from "../../shell/activity";
import { change, state } from "../../job/store";
import { picks, SAVE_STARS_TEXTS, saveStars, starFilesToSave, starsToSave } from "../../job/picking/saveStars";
import { openPicker } from "./Picker";

const pickShown = () => {
  const f = CATALOGUE.find((r) => r.key === "pick");
  return !!f && featureShown(f, lookView.value);
};

export const PICK_TEXTS = {
  heading: "Pick selects before tagging",
  first: " Pick first on this job",
  on: (sidecars: boolean) =>
    `Look through the stills full screen and give the good ones stars; check focus at 100% from the camera's full-size preview. Rejected frames are left out of the job (nothing is deleted). "Tag only the starred" leaves out the rest, so Gemini only tags your selects. Stars are saved as XMP Rating ${sidecars ? "in the sidecars" : "in the files"}, which Capture One, Lightroom and Photo Mechanic read.`,
  off: "Off: every still goes on to AI keywords. Switch it on to choose your selects first (stills only; clips aren't affected).",
  open: (n: number) => `Pick selects (${n} stills)`,
  fullScreen: "Pick selects full screen…",
};

export function PickBlock() {
  if (!pickShown()) return null;
  const s = state.value;
  const n = picks.value.length;
  const unsaved = starsToSave.value.length;
  const busy = busyTask.value !== null;
  return (
    <section id="f-pick" aria-label={PICK_TEXTS.heading}>
      <h3>{PICK_TEXTS.heading}</h3>
      <label class="choice">
        <input type="checkbox" checked={s.pickFirst} onChange={(e) => change((st) => void (st.pickFirst = e.currentTarget.checked))} />
        {PICK_TEXTS.first}
      </label>
      {s.pickFirst ? (
        <>
          <p class="muted">{PICK_TEXTS.on(s.stillWrite === "sidecar")}</p>
          <p class="row">
            <button class="primary" disabled={!n} onClick={() => openPicker()}>{PICK_TEXTS.open(n)}</button>{" "}
            {unsaved > 0 && <button disabled={busy} onClick={() => void saveStars()}>{SAVE_STARS_TEXTS.button(starFilesToSave.value)}</button>}
          </p>
        </>
      ) : (
        <p class="muted">{PICK_TEXTS.off}</p>
      )}
    </section>
  );
}

export function PickButton() {
  if (!pickShown() || !picks.value.length) return null;
  return <button onClick={() => openPicker()}>{PICK_TEXTS.fullScreen}</button>;
}
