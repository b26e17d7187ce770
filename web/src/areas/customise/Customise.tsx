// Customise this job: what the job shows, the parts of the workflow and the optional features.
import { job } from "../../shell/jobState";
import { words } from "../../client/platform";
import { plural } from "../../client/plural";
import { customiseOpen } from "../../shell/appState";
import { CATALOGUE, featureShown, isOptional, mediaFits, PARTS, switchFeature, worded } from "../../shell/features";
import { lookView, setLook } from "../../shell/navigation";
import { appFiles, type Media } from "../../shell/settings";
import { showToast } from "../../shell/toast";

export function Customise() {
  const v = lookView.value;
  const j = job.value;
  const close = () => (customiseOpen.value = false);
  const media = v.look.media;
  const choices: [Media, string, string][] = [
    ["auto", "From the files", `${j.stills ? plural(j.stills, "still", "stills") : "no stills"}, ${j.clips ? plural(j.clips, "clip", "clips") : "no clips"}: shows whatever the job has`],
    ["stills", "Stills only", j.clips ? `Hides the video steps and exports (${plural(j.clips, "clip", "clips")} stay in the job)` : "Hides everything to do with video"],
    ["video", "Video only", j.stills ? `Hides the stills steps (${plural(j.stills, "still", "stills")} stay in the job)` : "Hides everything to do with stills"],
    ["both", "Both", "Stills and video, even before there are files of each"],
  ];
  const useForNew = async () => {
    const prefs = appFiles.prefs.value.value;
    const features: Record<string, boolean> = {};
    for (const f of CATALOGUE) if (isOptional(f)) features[f.key] = featureShown(f, v);
    try {
      await appFiles.prefs.save({ ...prefs, asked: true, media, features });
    } catch {
      // the choice holds for this run even when the file couldn't be written
    }
    showToast("New jobs will start like this one.");
  };
  return (
    <div class="scrim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div class="dialog" role="dialog" aria-label="Customise this job">
        <h2>Customise this job</h2>
        <p class="muted">Show only what you use. Nothing is deleted or switched off in the files, and anything this job already uses stays shown.</p>
        <h3>What this job shows</h3>
        {choices.map(([m, label, text]) => (
          <label class="choice">
            <input type="radio" name="media" checked={media === m} onChange={() => setLook((l) => ({ ...l, media: m }))} />
            <b>{label}</b> <span class="muted">{text}</span>
          </label>
        ))}
        <h3>Parts of the workflow</h3>
        {PARTS.map((p) => (
          <label class="choice">
            <input type="checkbox" checked={v.look.parts[p.key]}
              onChange={(e) => setLook((l) => ({ ...l, parts: { ...l.parts, [p.key]: (e.target as HTMLInputElement).checked } }))} />
            <b>{p.name}</b> <span class="muted">{p.what}</span>
          </label>
        ))}
        <h3>Optional features</h3>
        {CATALOGUE.filter((f) => isOptional(f) && mediaFits(f, v.shows)).map((f) => {
          const used = v.inUse.has(f.key);
          return (
            <label class="choice">
              <input type="checkbox" checked={featureShown(f, v)} disabled={used}
                onChange={(e) => setLook((l) => switchFeature(l, f, (e.target as HTMLInputElement).checked, v))} />
              <b>{worded(f.name, words())}</b> <span class="muted">{used ? "in use in this job" : worded(f.what, words())}</span>
            </label>
          );
        })}
        <div class="row">
          <button class="primary" onClick={close}>Done</button>
          <button onClick={useForNew}>Use these for new jobs</button>
          <button onClick={() => (job.value = { ...job.value, look: null })}>Back to my defaults</button>
        </div>
      </div>
    </div>
  );
}
