import { job, type JobLook } from "../job/jobState";
import { words } from "../client/platform";
import { customiseOpen, paletteOpen } from "./appState";
import {
  CATALOGUE, featureShown, isOptional, lookOf, mediaFits, PARTS, stepGroup, switchFeature, whereOf, worded,
  type Feature,
} from "./features";
import { hasFolders, lookView, openFeature, visible } from "./navigation";
import { appFiles, type Media } from "./settings";
import { showToast } from "./toast";

const GROUPS = ["Whole job", "Files", "Location", "Credits & places", "Keywords", "Deliver"];
const groupOf = (f: Feature) => (f.step < 0 ? "Whole job" : stepGroup(f.step));

function badge(f: Feature): string {
  const v = lookView.value;
  if (!isOptional(f)) return "Built in";
  if (v.inUse.has(f.key)) return "In use";
  if (mediaFits(f, v.shows)) return featureShown(f, v) ? "Shown" : "Off";
  return f.media === "video" ? "Video" : "Stills";
}

const BUTTONS: Record<string, string> = { pick: "Open Pick selects", report: "Make a shoot report", find: "Open Find", browse: "Open Browse" };

function setLook(change: (look: JobLook) => JobLook) {
  // The first change copies the look made from the preferences into the job.
  const look = lookOf(job.value, appFiles.prefs.value.value);
  job.value = { ...job.value, look: change(look) };
}

export function FeaturesView() {
  const w = words();
  const v = lookView.value;
  return (
    <section class="features-view">
      <h1>Everything Mavikord can do</h1>
      <p class="muted">
        Every feature, where it lives and whether this job shows it. Switching a feature on adds it to its step;
        switching it off only tidies the step away, it never deletes anything. Features a job already uses always stay on.
      </p>
      <div class="row">
        <button onClick={() => (customiseOpen.value = true)} disabled={!hasFolders.value}>Customise this job…</button>
        <button onClick={() => (paletteOpen.value = true)}>Search {w.shortcut}K</button>
      </div>
      {GROUPS.map((g) => {
        const rows = CATALOGUE.filter((f) => groupOf(f) === g);
        if (!rows.length) return null;
        return (
          <div class="feature-group">
            <h2>{g}</h2>
            <div class="cards">
              {rows.map((f) => {
                const media = f.media === "both" ? "" : ` · ${f.media === "video" ? "video" : "stills"}`;
                const needsFolders = f.step >= 0 && !hasFolders.value;
                const pickBlocked = f.key === "pick" && job.value.stillsWithPreview === 0 && !hasFolders.value;
                const canShow = isOptional(f) && mediaFits(f, v.shows) && !v.inUse.has(f.key) && !featureShown(f, v);
                return (
                  <article class="feature-card" id={`card-${f.key}`}>
                    <header>
                      <h3>{worded(f.name, w)}</h3>
                      <span class={`badge badge-${badge(f).toLowerCase().replace(" ", "-")}`}>{badge(f)}</span>
                    </header>
                    <p>{worded(f.what, w)}</p>
                    <p class="where">{whereOf(f, visible.value, v.shows)}{media}</p>
                    <div class="row">
                      <button disabled={needsFolders || pickBlocked} onClick={() => openFeature(f.key)}>
                        {BUTTONS[f.key] ?? "Go there"}
                      </button>
                      {canShow && (
                        <button onClick={() => setLook((l) => switchFeature(l, f, true, v))}>Show in this job</button>
                      )}
                    </div>
                  </article>
                );
              })}
            </div>
          </div>
        );
      })}
    </section>
  );
}

const count = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

export function Customise() {
  const v = lookView.value;
  const j = job.value;
  const close = () => (customiseOpen.value = false);
  const media = v.look.media;
  const choices: [Media, string, string][] = [
    ["auto", "From the files", `${j.stills ? count(j.stills, "still", "stills") : "no stills"}, ${j.clips ? count(j.clips, "clip", "clips") : "no clips"}: shows whatever the job has`],
    ["stills", "Stills only", j.clips ? `Hides the video steps and exports (${count(j.clips, "clip", "clips")} stay in the job)` : "Hides everything to do with video"],
    ["video", "Video only", j.stills ? `Hides the stills steps (${count(j.stills, "still", "stills")} stay in the job)` : "Hides everything to do with stills"],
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
