// The job's set-up form on the overview, and the start screen's question on how cards are copied.
import { signal } from "@preact/signals";
import { logActivity } from "../../shell/activity";
import { askCopyQuestion } from "../../shell/appState";
import { lookView } from "../../shell/navigation";
import { appFiles } from "../../shell/settings";
import { showToast } from "../../shell/toast";
import {
  COPY_TOOLS, CREW_ROLES, copyChoiceOf, copyrightPlaceholder, copySetupText, credits, blankCredits, creditsLoaded, loadPlacesFiles, newCrewMember, presetBrings,
  presets, setCredit, withPreset, type Credits,
} from "../../job/credits";
import { cameraKeyOf } from "../../job/places/whoShot";
import { change, changeKeywords, groups, keywords, scanFolders, state } from "../../job/store";

const value = (e: Event) => (e.target as HTMLInputElement).value;

function ClientAndJob() {
  const s = state.value;
  const list = presets.value;
  const chosen = list.find((p) => p.name === s.client);
  const choose = (name: string) => {
    const p = list.find((x) => x.name === name);
    if (!p) {
      change((n) => (n.client = ""));
      return;
    }
    const next = { ...blankCredits(), ...(p.credits ?? {}), job: credits.value.job } as Credits;
    for (const k of Object.keys(next) as (keyof Credits)[]) if (k !== "job") setCredit(k, String(next[k] ?? ""));
    change((n) => Object.assign(n, withPreset(n, p)));
    const brief = p.brief?.trim() ?? "";
    if (brief && brief !== keywords.value.brief) changeKeywords((d) => (d.brief = p.brief ?? ""));
    const places = (p.places ?? []).length;
    logActivity(`Using the "${p.name}" client preset: credits${brief ? ", shoot description" : ""}${places ? `, ${places} named places for pins` : ""}.`);
  };
  return (
    <fieldset>
      <legend>1. Client and job</legend>
      <label>
        Client{" "}
        <select value={chosen ? chosen.name : ""} onChange={(e) => choose((e.target as HTMLSelectElement).value)}>
          <option value="">None (or a new client)</option>
          {list.map((p) => <option key={p.name} value={p.name}>{p.name}</option>)}
        </select>
      </label>
      {chosen && <p class="muted">{presetBrings(chosen)}</p>}
      <label>
        Job reference <input placeholder="e.g. Vadivu" value={s.job} onInput={(e) => change((n) => (n.job = value(e)))} />
      </label>
    </fieldset>
  );
}

function CreditsSection() {
  const c = credits.value;
  return (
    <fieldset>
      <legend>2. Credits</legend>
      <label>Main photographer <input placeholder="Full name" value={c.creator} onInput={(e) => setCredit("creator", value(e))} /></label>
      <label>Credit line <input placeholder="e.g. Name / Agency" value={c.credit} onInput={(e) => setCredit("credit", value(e))} /></label>
      <label>
        Copyright notice{" "}
        <input placeholder={copyrightPlaceholder(new Date().getFullYear(), c.creator)} value={c.copyright}
          onInput={(e) => setCredit("copyright", value(e))} />
      </label>
    </fieldset>
  );
}

function CrewSection() {
  const s = state.value;
  // Keyed as the credits are: a body's group may start with a clip of its card that names no camera.
  const cameras = [...new Map(groups.value.map((g) => [cameraKeyOf(g.key), g.camera ?? g.label.replace(/, (before|from) .*$/, "")])).entries()];
  const setMember = (i: number, m: Partial<{ name: string; role: string }>) =>
    change((n) => (n.crew = n.crew.map((c, j) => (j === i ? { ...c, ...m } : c))));
  return (
    <fieldset>
      <legend>3. Crew and who shot what</legend>
      <table class="crew" aria-label="Crew">
        <tbody>
          {s.crew.map((c, i) => (
            <tr key={i}>
              <td><input aria-label="Name" placeholder="Full name" value={c.name} onInput={(e) => setMember(i, { name: value(e) })} /></td>
              <td>
                <select aria-label="Role" value={c.role} onChange={(e) => setMember(i, { role: (e.target as HTMLSelectElement).value })}>
                  {CREW_ROLES.map((r) => <option key={r}>{r}</option>)}
                </select>
              </td>
              <td><button onClick={() => change((n) => (n.crew = n.crew.filter((_, j) => j !== i)))}>Remove</button></td>
            </tr>
          ))}
        </tbody>
      </table>
      <button onClick={() => change((n) => (n.crew = [...n.crew, newCrewMember(n.crew.length)]))}>Add someone</button>
      {cameras.length > 1 && (
        <table class="who-shot" aria-label="Who shot what">
          <thead><tr><th>Camera</th><th>Photographer for this camera</th></tr></thead>
          <tbody>
            {cameras.map(([key, label]) => (
              <tr key={key}>
                <td>{label}</td>
                <td>
                  <input list="crew-names" placeholder={credits.value.creator || "Same as above"} value={s.cameraCredit[key] ?? ""}
                    onInput={(e) => change((n) => {
                      const v = value(e);
                      if (v.trim()) n.cameraCredit[key] = v;
                      else delete n.cameraCredit[key];
                    })} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <datalist id="crew-names">{s.crew.filter((c) => c.name.trim()).map((c) => <option key={c.name} value={c.name} />)}</datalist>
    </fieldset>
  );
}

function MetadataSection() {
  const mode = state.value.stillWrite;
  const set = (m: "inside" | "sidecar") => {
    if (m === state.value.stillWrite) return;
    change((n) => {
      n.stillWrite = m;
      // Writing into the raws again asks again.
      if (m === "inside") n.rawWriteOk = false;
    });
    // The stills' records come from the sidecars or the files as the choice says.
    void scanFolders(state.value.folders, false);
  };
  return (
    <fieldset>
      <legend>4. Where the stills' metadata goes</legend>
      <label>
        <input type="radio" name="still-write" checked={mode === "inside"} onChange={() => set("inside")} /> Write metadata into the raw files{" "}
        <span class="muted">Apps read it from the file itself. The first write keeps an untouched copy of each file until you delete the backups. Camera makers' own software may then refuse the files: Sony Imaging Edge does, so Mavikord asks first.</span>
      </label>
      <label>
        <input type="radio" name="still-write" checked={mode === "sidecar"} onChange={() => set("sidecar")} /> Write XMP sidecars beside them{" "}
        <span class="muted">IMG_0001.xmp beside IMG_0001.IIQ. The raws stay exactly as offloaded, so offload checksums still match. In Capture One choose Image › Load Metadata (or import with the sidecars beside the raws). JPEG, TIFF and HEIF still carry their own. Lightroom doesn't read sidecars for DNG.</span>
      </label>
    </fieldset>
  );
}

function WhatToTag({ n }: { n: number }) {
  const k = keywords.value;
  return (
    <fieldset>
      <legend>{n}. What to tag</legend>
      <textarea aria-label="Shoot description" rows={3} value={k.brief} onInput={(e) => {
        const v = (e.target as HTMLTextAreaElement).value;
        changeKeywords((d) => (d.brief = v));
      }} />
      <p class="muted">
        Who it's for, what's being shot, the places and names to use, and anything to leave out. Gemini writes its tagging instructions from this (Fast track does it for you).
        {k.promptFrom === "edited" && k.prompt.trim() ? " The instructions were edited by hand, so they won't be rewritten." : ""}
      </p>
    </fieldset>
  );
}

// The credit fields come from "credits.json", read once when the form first shows.
let creditsAsked = false;

export function SetUp() {
  if (state.value.setupDone) return null;
  if (!creditsLoaded.value && !creditsAsked) {
    creditsAsked = true;
    void loadPlacesFiles().catch(() => (creditsAsked = false));
  }
  const v = lookView.value;
  const stills = v.shows.stills;
  const keywordsOn = v.look.parts.keywords;
  return (
    <section class="setup" aria-label="Set up this job">
      <h3>Set up this job <span class="muted">Everything here can be changed later in its own step</span></h3>
      <ClientAndJob />
      <CreditsSection />
      <CrewSection />
      {stills && <MetadataSection />}
      {keywordsOn && <WhatToTag n={stills ? 5 : 4} />}
      <div class="row">
        <button class="primary" onClick={() => {
          change((n) => (n.setupDone = true));
          showToast("Job set up. Fast track is below, or go step by step.");
        }}>Done</button>
        <button onClick={() => change((n) => (n.setupDone = true))}>Skip for now</button>
      </div>
    </section>
  );
}

const copyPick = signal<string | null>(null);
const copyOther = signal("");

/** "How are your cards copied?": asked until answered, and again from the palette. */
export function CopyQuestion() {
  const stored = copyChoiceOf(appFiles.offloadSetup.value.value);
  if (stored !== null && !askCopyQuestion.value) return null;
  const pick = copyPick.value ?? stored;
  const save = () => {
    if (!pick) return;
    const next = copySetupText(appFiles.offloadSetup.value.value, pick, copyOther.value, new Date());
    appFiles.offloadSetup.save(next).catch(() => {});
    askCopyQuestion.value = false;
    copyPick.value = null;
  };
  return (
    <section class="copy-question" aria-label="How are your cards copied?">
      <h3>How are your cards copied?</h3>
      <p class="muted">Mavikord works with any of these; change it any time</p>
      <div role="radiogroup" aria-label="How are your cards copied?">
        {COPY_TOOLS.map(([id, label, says]) => (
          <label key={id}>
            <input type="radio" name="copy-tool" checked={pick === id} onChange={() => (copyPick.value = id)} /> {label}{" "}
            <span class="muted">{says}</span>
          </label>
        ))}
      </div>
      {pick === "other" && (
        <label>Which tool? <input placeholder="e.g. Codex Device Manager" value={copyOther.value} onInput={(e) => (copyOther.value = value(e))} /></label>
      )}
      <button class="primary" disabled={!pick} onClick={save}>Save</button>
    </section>
  );
}
