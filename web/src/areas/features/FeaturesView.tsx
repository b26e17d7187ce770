// The features catalogue: every feature, where it lives and whether this job shows it.
import { job } from "../../shell/jobState";
import { words } from "../../client/platform";
import { customiseOpen, paletteOpen } from "../../shell/appState";
import {
  CATALOGUE, featureShown, isOptional, mediaFits, stepGroup, switchFeature, whereOf, worded, type Feature,
} from "../../shell/features";
import { hasFolders, lookView, openFeature, setLook, visible } from "../../shell/navigation";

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
