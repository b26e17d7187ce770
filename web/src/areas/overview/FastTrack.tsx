// The overview's Fast track block and "Save everything that's ready".
import { effect } from "@preact/signals";
import { words } from "../../client/platform";
import { choicesForParts, FAST_TEXTS, labelOf, offered, SAVE_ALL_TEXTS, STAGES, type Parts, type Stage } from "../../job/fastTrack/plan";
import { anythingReady, fastChoices, fastRun, saveEverything, startFastTrack, stopFastTrack, takeFacts } from "../../job/fastTrack/run";
import { currentPlan } from "../../job/location/state";
import { credits } from "../../job/places/step";
import { keywords, state } from "../../job/store";
import { busyTask } from "../../shell/activity";
import { readingFiles } from "../../shell/jobState";
import { goStep, lookView } from "../../shell/navigation";
import type { StepNumber } from "../../shell/features";

/** The choices follow the parts the job shows: a part switched off takes its stages with it. */
export function followParts(): () => void {
  let last = "";
  return effect(() => {
    const parts: Parts = { ...lookView.value.look.parts };
    const key = JSON.stringify(parts);
    if (key === last) return;
    last = key;
    fastChoices.value = choicesForParts(fastChoices.peek(), parts);
  });
}

interface Check {
  ok: boolean;
  text: string;
  fix?: StepNumber;
}

function checklist(): Check[] {
  const s = state.value;
  const pc = words().thisComputer;
  const plan = currentPlan.value;
  const out: Check[] = [];
  out.push(s.outDir ? { ok: true, text: "Previews folder set" } : { ok: false, text: "No previews folder yet", fix: 5 });
  if (plan.hasTrack || s.pins.length || (s.usePhotoTrack && s.nativeGps.length)) {
    const unset = plan.cameras.filter((c) => c.offset === null && !c.unnamed && c.toWrite.some((f) => f.lat === null || f.lon === null));
    out.push(unset.length
      ? { ok: false, text: `No clock setting for ${unset.map((c) => c.label).join(", ")}: those files won't be placed`, fix: 1 }
      : { ok: true, text: "Track and camera clocks set" });
  } else {
    out.push({ ok: false, text: "No GPS track or pins: positions will only come from files that already have GPS", fix: 0 });
  }
  const who = credits.value.creator.trim();
  const crew = s.crew.some((c) => c.name.trim());
  const perCamera = Object.values(s.cameraCredit).some((v) => v.trim()) || Object.values(s.cardCredit as Record<string, string>).some((v) => v?.trim?.());
  out.push(who || crew
    ? { ok: true, text: `Photographer: ${who || s.crew.find((c) => c.name.trim())!.name.trim()}${perCamera || (who && crew) ? ", plus per camera or card" : ""}` }
    : { ok: false, text: "No photographer in the credits", fix: 4 });
  const f = takeFacts();
  if (f.gemini) {
    out.push(f.keySaved
      ? { ok: true, text: `Gemini key saved${f.engineUsed && f.enginePresent ? `, plus keywords found on ${pc}` : ""}` }
      : { ok: true, text: "AI keywords: off. Gemini is an optional extra; everything else runs without it" });
  } else {
    out.push(f.enginePresent
      ? { ok: true, text: `Keywords found on ${pc} (free; Gemini is an optional extra)` }
      : { ok: false, text: "This build has no on-device keywords", fix: 6 });
  }
  if (f.gemini && f.keySaved) {
    const kw = keywords.value;
    out.push(kw.brief.trim() || kw.promptFrom !== "general"
      ? { ok: true, text: "Shoot described for Gemini" }
      : { ok: false, text: "No shoot description: Gemini will use general instructions", fix: 6 });
  }
  return out;
}

const CHOSEN_SHOWN: Stage[] = ["previews", "positions", "places", "credits", "keywords"];

function Running() {
  const run = fastRun.value!;
  const task = busyTask.value;
  return (
    <>
      <ol class="fast-stages" aria-label="Stages">
        {run.stages.map((s, i) => (
          <li key={s}>
            {i < run.notes.length ? `✓ ${labelOf(s)} · ${run.notes[i]}`
              : i === run.index ? `● ${labelOf(s)}${task?.progress ? ` · ${task.progress.done} of ${task.progress.total}` : ""}`
              : labelOf(s)}
          </li>
        ))}
      </ol>
      <button onClick={stopFastTrack}>{FAST_TEXTS.stop}</button>
    </>
  );
}

function Choices() {
  const parts = lookView.value.look.parts;
  const c = fastChoices.value;
  const set = (patch: Partial<typeof c>) => (fastChoices.value = { ...c, ...patch });
  const both = c.approve && c.savekw;
  return (
    <>
      <ul class="fast-checks" aria-label="Before you start">
        {checklist().map((k) => (
          <li key={k.text} class={k.ok ? "ok" : "warn"}>
            {k.ok ? "✓" : "!"} {k.text}{" "}
            {!k.ok && k.fix !== undefined && <button class="link" onClick={() => goStep(k.fix!)}>Fix</button>}
          </li>
        ))}
      </ul>
      <div class="fast-choices" role="group" aria-label="Stages">
        {STAGES.filter((s) => CHOSEN_SHOWN.includes(s.stage) && offered(s.stage, parts)).map((s) => (
          <label key={s.stage} class="choice">
            <input type="checkbox" checked={c[s.stage]} onChange={(e) => set({ [s.stage]: e.currentTarget.checked })} /> {s.label}
          </label>
        ))}
        {offered("approve", parts) && (
          <label class="choice">
            <input type="checkbox" checked={both} onChange={(e) => set({ approve: e.currentTarget.checked, savekw: e.currentTarget.checked })} />{" "}
            {FAST_TEXTS.alsoApprove}
          </label>
        )}
        {both && <p class="warn" role="note">{FAST_TEXTS.alsoWarn}</p>}
      </div>
      <p>
        <button class="primary" disabled={busyTask.value !== null || readingFiles.value} onClick={() => void startFastTrack()}>
          {FAST_TEXTS.start}
        </button>{" "}
        <span class="muted">{FAST_TEXTS.startNote}</span>
      </p>
    </>
  );
}

export function FastTrackBlock() {
  return (
    <section id="f-fast" class="fast-track" aria-label={FAST_TEXTS.heading}>
      <h2>{FAST_TEXTS.heading}</h2>
      <p class="muted">{FAST_TEXTS.intro}</p>
      {fastRun.value ? <Running /> : <Choices />}
    </section>
  );
}

export function SaveEverythingButton() {
  if (!anythingReady()) return null;
  return (
    <button title={SAVE_ALL_TEXTS.hint} disabled={busyTask.value !== null} onClick={() => void saveEverything()}>{SAVE_ALL_TEXTS.action}</button>
  );
}
