// Step 0, "Files & track": the job's folders and what was found in them, the tracks, copies and
// twins, and day by day what can get a position.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { baseName } from "../../client/paths";
import { words } from "../../client/platform";
import { scanProgress } from "../../shell/jobState";
import { readingFiles } from "../../shell/jobState";
import {
  FILES_TEXTS, answerHandOff, busyOrScanning, checkForNewFiles, chooseAndAddFolders, chooseAndAddTracks, chooseAndMerge, foldersChanged,
  handOffQuestion, setWatch, watchOn, watchReport,
} from "../../job/filesActions";
import { cameraDayRows, dayOf, duplicateGroups, extraCopies, isClip, jpegTwins, NO_CAMERA_LABEL, noCameraText, pointsByDay, type MediaRecord } from "../../job/records";
import { change, groups, leaveOut, lists, mergedTrack, removeFolder, removeTrack, setCarrier, state, tracks, twinPairs, unclaimedTracks } from "../../job/store";
import { fieldInfoOf, fieldNote } from "../../job/folders";
import { choosePaths } from "../../job/pathBox";
import { fieldInfo, overlay } from "../../shell/appState";
import { appFiles } from "../../shell/settings";
import { CATALOGUE, OFFSHOOT_ROW, featureShown, type Feature } from "../../shell/features";
import { goStep, visible } from "../../shell/navigation";
import { showToast } from "../../shell/toast";
import { logActivity } from "../../shell/activity";
import { stepName } from "../../shell/features";
import { lookView } from "../../shell/navigation";
import { TrackExtras } from "../location/TrackExtras";
import { located } from "../../job/location/state";
import { plural } from "../../client/plural";

export const utcText = (t: number) => `${new Date(t * 1000).toISOString().slice(0, 19).replace("T", " ")} UTC`;
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const longDay = (day: string) => {
  if (!day) return "No date";
  const d = new Date(`${day}T00:00:00Z`);
  return Number.isNaN(d.getTime()) ? day : `${WEEKDAYS[d.getUTCDay()]}, ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
};

function placedBy(f: MediaRecord, pinned: Set<string>): boolean {
  return pinned.has(f.path) || located.value.match.has(f.path);
}

export function HandOffNotice() {
  const q = handOffQuestion.value;
  if (!q) return null;
  return (
    <div class="notice" role="alert">
      <span>{q.text}</span>
      <button disabled={busyOrScanning()} onClick={() => void answerHandOff(true)}>Add</button>
      <button onClick={() => void answerHandOff(false)}>Not this one</button>
    </div>
  );
}

function FolderBlock() {
  const s = state.value;
  const blocked = busyOrScanning();
  const stages = Object.entries(scanProgress.value);
  return (
    <section aria-label="Folders">
      <h3>Folders</h3>
      {readingFiles.value && (stages.length
        ? stages.map(([stage, p]) => (
          <p key={stage} class="scan-progress">Reading {stage}: {p.done} of {p.total} <progress max={p.total || 1} value={p.done} /></p>
        ))
        : <p class="scan-progress">Reading files…</p>)}
      {!s.folders.length && <p class="muted">No folders yet. Subfolders are included, so a whole copied card works.</p>}
      <ul class="folders">
        {s.folders.map((f) => (
          <li key={f}>
            <span title={f}>{f}</span> <button disabled={blocked} onClick={() => void removeFolder(f)}>Remove</button>
          </li>
        ))}
      </ul>
      <div class="row">
        <button class="primary" disabled={blocked} onClick={() => void chooseAndAddFolders(words().fileManager)}>Add folder…</button>
        <button disabled={blocked} onClick={() => void chooseAndMerge()}>Merge a job…</button>
        {s.folders.length > 0 && (
          <button disabled={blocked} title="Re-read the folders to pick up cards copied in since" onClick={() => void checkForNewFiles()}>
            Check for new files
          </button>
        )}
        {s.folders.length > 0 && shows("watch") && (
          <label title="Every two minutes, notice files copied into these folders (for example the evening's offload) and offer to add them">
            <input type="checkbox" checked={watchOn.value} onChange={(e) => setWatch((e.target as HTMLInputElement).checked)} /> Watch for new cards
          </label>
        )}
      </div>
      {watchReport.value && (
        <div class="notice" role="status">
          <span>{watchReport.value}</span>
          <button disabled={blocked} onClick={() => {
            watchReport.value = null;
            void checkForNewFiles();
          }}>Add them</button>
          <button onClick={() => (watchReport.value = null)}>Later</button>
        </div>
      )}
      {shows("offshoot") && <OffShootSetUp />}
      <HandOffNotice />
    </section>
  );
}

/** Whether an optional feature of this step is shown in this job. */
function shows(key: string): boolean {
  const f: Feature | undefined = key === OFFSHOOT_ROW.key ? OFFSHOOT_ROW : CATALOGUE.find((r) => r.key === key);
  return !!f && featureShown(f, lookView.value);
}

const offshootOpen = signal(false);
const offshootScript = signal<string | null | undefined>(undefined);

function OffShootSetUp() {
  const auto = (appFiles.offshoot.value.value as { autoAdd?: unknown } | null)?.autoAdd === true;
  const open = () => {
    offshootOpen.value = !offshootOpen.value;
    if (offshootScript.value === undefined) {
      commandClient.offshootScript().then((p) => (offshootScript.value = typeof p === "string" ? p : null), () => (offshootScript.value = null));
    }
  };
  const script = offshootScript.value;
  return (
    <>
      <button title="Have OffShoot Pro tell Mavikord when it finishes copying a card" onClick={open}>Set up OffShoot…</button>
      {offshootOpen.value && (
        <div class="panel" role="region" aria-label="Hand-off from OffShoot">
          <p>
            <strong>Hand-off from OffShoot.</strong> When OffShoot Pro finishes copying a card, Mavikord offers to add the copy to the open job. Mavikord only reads the copy; it never changes OffShoot's settings or your media.
          </p>
          <ol>
            <li>
              {script === null
                ? <span class="warn">This build of Mavikord doesn't include the OffShoot script.</span>
                : <button class="link" disabled={!script} onClick={() => script && commandClient.revealInFinder(script).catch(() => {})}>
                  Show the "Send to Mavikord" script in {words().fileManager}.
                </button>}
            </li>
            <li>In OffShoot, open Settings › Scripting › File Copy Completed.</li>
            <li>Choose the script. It needs OffShoot Pro.</li>
          </ol>
          <label>
            <input type="checkbox" checked={auto} onChange={(e) => appFiles.offshoot.save({ autoAdd: (e.target as HTMLInputElement).checked }).catch(() => {})} />{" "}
            Add OffShoot copies to the open job without asking
          </label>
        </div>
      )}
    </>
  );
}

function CameraTable() {
  const g = groups.value;
  if (!g.length) return null;
  return (
    <table class="cameras" aria-label="Cameras">
      <thead><tr><th>Camera</th><th>Files</th><th>First shot (camera clock)</th><th>Last shot</th><th>Already have GPS</th></tr></thead>
      <tbody>
        {g.map((c) => {
          const clips = c.files.filter(isClip).length;
          const photos = c.files.length - clips;
          const times = c.files.map((f) => f.captured).filter((t): t is string => !!t).sort();
          const gps = c.files.filter((f) => f.lat !== null && f.lon !== null).length;
          return (
            <tr key={c.key}>
              <td><span class="dot" style={{ background: c.colour }} /> {c.label}</td>
              <td>{[photos ? plural(photos, "photo", "photos") : "", clips ? plural(clips, "clip", "clips") : ""].filter(Boolean).join(", ")}</td>
              <td>{times[0] ?? "–"}</td>
              <td>{times[times.length - 1] ?? "–"}</td>
              <td>{gps}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

function CopiesAndTwins() {
  const files = lists.value.files;
  const dupes = duplicateGroups(files);
  const twins = jpegTwins(files);
  return (
    <>
      {dupes.length > 0 && (
        <div class="callout" role="note" aria-label="Duplicate shots">
          <p>
            {dupes.length} shot{dupes.length === 1 ? " is" : "s are"} here twice (same file name, camera and time in different folders), so they'd be tagged, written and exported twice. For example {[...new Set(dupes[0].map((f) => f.path.slice(0, f.path.length - f.fileName.length - 1)))].join(" and ")}.
          </p>
          <p>If one folder is a second copy of a card, remove it from the job above, or leave the extra copies out.</p>
          <button onClick={() => {
            const extra = extraCopies(dupes);
            leaveOut(extra);
            const said = `${plural(extra.length, "extra copy", "extra copies")} left out. Every file › Left out brings them back.`;
            logActivity(said);
            showToast(said);
          }}>Leave the extra copies out</button>
        </div>
      )}
      {twins.length > 0 && (
        <div class="callout" role="note" aria-label="JPEG twins">
          <p>
            {FILES_TEXTS.twins(twins.length, twinPairs.value)}
          </p>
          <button onClick={() => {
            leaveOut(twins);
            const said = `${plural(twins.length, "JPEG twin", "JPEG twins")} left out. The raws carry the metadata.`;
            logActivity(said);
            showToast(said);
          }}>Leave the JPEG twins out</button>
        </div>
      )}
    </>
  );
}

function TrackBlock() {
  const t = tracks.value;
  const merged = mergedTrack.value;
  const blocked = busyOrScanning();
  return (
    <section aria-label="Position track">
      <h3>Position track</h3>
      {!t.length && (
        <p class="muted">
          A GPX file from a Garmin, a watch workout or a phone tracking app. Garmin not showing up in {words().fileManager}? Most newer models don't mount on a {words().computer}: export the activity as GPX from the Garmin Connect or Garmin Explore website instead. A Google Maps Timeline export also works (Your Timeline › ⋯ › Location and privacy settings › Export Timeline data), but often misses whole days.
        </p>
      )}
      <ul class="tracks">
        {t.map((tr) => (
          <li key={tr.path}>
            <span>{baseName(tr.path)} {tr.kind === "timeline" ? "Google Timeline, " : ""}{tr.points} points, {utcText(tr.start)} to {utcText(tr.end)}</span>{" "}
            <select aria-label={`Whose track ${baseName(tr.path)} is`} title="Whose track this is: their files (Who shot what) are placed from it first"
              value={tr.carriedBy ?? ""} onChange={(e) => setCarrier(tr.path, (e.target as HTMLSelectElement).value)}>
              <option value="">Everyone (shared)</option>
              {[...new Set([...state.value.crew.map((c) => c.name), ...(tr.carriedBy ? [tr.carriedBy] : [])])].map((n) => (
                <option key={n} value={n}>Carried by {n}</option>
              ))}
            </select>{" "}
            <button onClick={() => removeTrack(tr.path)}>Remove</button>
          </li>
        ))}
      </ul>
      <div class="row">
        <button disabled={blocked} onClick={() => void chooseAndAddTracks("gpx")}>Add GPX files…</button>
        <button disabled={blocked} onClick={() => void chooseAndAddTracks("timeline")}>Add Google Timeline export…</button>
        {shows("crew") && (
          <button disabled={blocked} title={FILES_TEXTS.crewButton} onClick={() => void chooseAndAddTracks("crew")}>Add a crew member's track…</button>
        )}
      </div>
      <WhoseTrack />
      <FieldFolderNote />
      {merged.length > 0 && <p>Track covers {utcText(merged[0].t)} to {utcText(merged[merged.length - 1].t)}.</p>}
      <TrackExtras />
    </section>
  );
}

/** The crew tracks just added, each with the name of whoever carried it. */
function WhoseTrack() {
  const paths = unclaimedTracks.value;
  if (!paths.length) return null;
  const crew = state.value.crew.map((c) => c.name).filter((n) => n.trim());
  return (
    <div class="callout" role="note" aria-label="Whose track is this?">
      <p><strong>Whose track {paths.length === 1 ? "is this" : "are these"}?</strong> Their files are then placed from it.</p>
      {paths.map((p) => {
        const t = tracks.value.find((x) => x.path === p);
        return (
          <label key={p}>
            {baseName(p)}{" "}
            <input list="whose-track-names" placeholder="Name, as in the crew list" defaultValue={t?.carriedBy ?? ""}
              onBlur={(e) => setCarrier(p, (e.target as HTMLInputElement).value.trim())} />
          </label>
        );
      })}
      <datalist id="whose-track-names">{crew.map((n) => <option key={n} value={n} />)}</datalist>
      <button onClick={() => (unclaimedTracks.value = [])}>Done</button>
    </div>
  );
}

const fieldFailure = signal("");
/** The companion app's folder the user chose by hand, which "Forget it" forgets; null for none. */
const handChosenField = signal<string | null>(null);

async function readHandChosenField(): Promise<void> {
  try {
    const folder = await commandClient.fieldFolder();
    handChosenField.value = typeof folder === "string" && folder ? folder : null;
  } catch {
    handChosenField.value = null;
  }
}

async function readFieldInfo(): Promise<void> {
  try {
    fieldInfo.value = await commandClient.fieldInfo();
  } catch {
    fieldInfo.value = null;
  }
  await readHandChosenField();
}

/** Where the companion app's days come from, and the ways to change it. */
function FieldFolderNote() {
  useEffect(() => void readHandChosenField(), []);
  if (!shows("field")) return null;
  const info = fieldInfoOf(fieldInfo.value);
  const choose = async () => {
    const picked = await choosePaths({ title: "Choose Mavikord Field's folder (the one with Days, Places and Photos in it)", directory: true });
    if (!picked.length) return;
    try {
      await commandClient.setFieldFolder(picked[0]);
      fieldFailure.value = "";
    } catch (e) {
      fieldFailure.value = `Couldn't use that folder for Mavikord Field: ${errorText(e)}`;
    }
    await readFieldInfo();
  };
  const forget = async () => {
    await commandClient.setFieldFolder(null as never).catch(() => {});
    await readFieldInfo();
  };
  return (
    <div class="field-note">
      <p class="muted">{fieldNote(info)}</p>
      <button onClick={() => (overlay.value = "phone")}>{info.phones.length ? "Sync a phone…" : "Get days from a phone…"}</button>{" "}
      <button onClick={() => void choose()}>{info.folder ? "Choose another folder…" : "Choose folder…"}</button>
      {/* The folder found in its usual place isn't remembered, so there is nothing to forget. */}
      {info.folder && handChosenField.value && <> <button onClick={() => void forget()}>Forget it</button></>}
      {fieldFailure.value && <p class="warn">{fieldFailure.value}</p>}
    </div>
  );
}

function DayByDay() {
  const files = lists.value.files;
  if (!files.length) return null;
  const pinned = new Set(state.value.pins.flatMap((p) => p.paths));
  const rows = cameraDayRows(groups.value, (f) => placedBy(f, pinned));
  // The files that name no camera, by day, to say apart from the cameras as the overview does.
  const apart = new Map<string, { photos: number; clips: number }>();
  for (const f of groups.value.find((g) => g.unnamed)?.files ?? []) {
    const n = apart.get(dayOf(f.captured)) ?? { photos: 0, clips: 0 };
    if (isClip(f)) n.clips++;
    else n.photos++;
    apart.set(dayOf(f.captured), n);
  }
  const onDay = pointsByDay(mergedTrack.value);
  const stuck = rows.some((r) => r.none > 0);
  return (
    <section aria-label="Day by day">
      <h3>Day by day <span class="muted">Dates from the camera clocks</span></h3>
      <table class="days">
        <thead><tr><th>Day</th><th>Files</th><th>Own GPS</th><th>Placed by track or pin</th><th>No position</th><th>Track points</th></tr></thead>
        <tbody>
          {rows.map((r) => {
            // Files that name no camera are counted apart: "(2 cameras; 1 clip with no camera named)", never a third.
            const cams = Object.keys(r.cameras).filter((c) => c !== NO_CAMERA_LABEL).length;
            const off = apart.get(r.day);
            const pts = r.day ? (onDay.get(r.day) ?? 0) : 0;
            return (
              <tr key={r.day} class={r.none > 0 ? "highlight" : ""}>
                <td>{longDay(r.day)}</td>
                <td title={Object.entries(r.cameras).map(([c, n]) => `${c}: ${n}`).join("\n")}>{r.files} ({cams ? `${plural(cams, "camera", "cameras")}${off ? `; ${noCameraText(off.photos, off.clips)}` : ""}` : NO_CAMERA_LABEL.toLowerCase()})</td>
                <td>{r.ownGps}</td>
                <td>{r.placed}</td>
                <td><strong>{r.none}</strong></td>
                <td>{pts ? pts : <strong>none</strong>}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {stuck && (
        <p>
          Highlighted days have files nothing can place yet. Add a track that covers them, or pin them to a place by hand on the{" "}
          <button class="link" onClick={() => goStep(2)}>map</button>.
        </p>
      )}
    </section>
  );
}

function NoTrackYet() {
  const files = lists.value.files;
  if (!files.length || tracks.value.length || state.value.nativeGps.length) return null;
  const own = files.filter((f) => f.lat !== null && f.lon !== null).length;
  const text = own === files.length
    ? "Every file already has a position from its camera, so no track is needed."
    : own > 0
      ? `${own} files have a position from their camera. The other ${files.length - own} need a track, or pins placed by hand. You can come back to this.`
      : `No track yet, so none of the ${files.length} files has a position. That's fine for now: add a track when you have it, pin files to places by hand, or skip location and do keywords first.`;
  return (
    <div class="callout" role="note">
      <p>{text}</p>
      <button onClick={() => goStep(2)}>Pin files by hand on the map</button>
      <button onClick={() => goStep(5)}>Skip location: do keywords first</button>
    </div>
  );
}

function NextButton() {
  const files = lists.value.files.length;
  const shown = visible.value;
  const next = shown.find((s) => s > 0);
  const locationShown = shown.includes(1) || shown.includes(2);
  const noTrack = !tracks.value.length && !state.value.nativeGps.length;
  const disabled = !files || (locationShown && noTrack);
  const go = () => {
    change((s) => {
      if (!s.done.includes(0)) s.done = [...s.done, 0].sort((a, b) => a - b);
    });
    if (next !== undefined) goStep(next);
  };
  if (next === undefined) return null;
  return (
    <div class="row next">
      <button class="primary" disabled={disabled} onClick={go}>Next: {stepName(next, lookView.value.shows)}</button>
      {disabled && <span class="muted">{!files ? "Add a folder first." : "Add a track to line up the camera clocks, or use the options above."}</span>}
      {files > 0 && noTrack && locationShown && <button onClick={() => goStep(2)}>Carry on without a track</button>}
    </div>
  );
}

export function FilesStep() {
  const folders = state.value.folders;
  useEffect(() => foldersChanged(), [folders]);
  return (
    <div class="files-step">
      <p class="muted">
        Add the folders holding this job's raw files and video clips. A track of where you were (a Garmin or phone GPX, or a Google Timeline export) lets Mavikord place every file; it's optional, and can be added later.
      </p>
      <FolderBlock />
      <CameraTable />
      <CopiesAndTwins />
      <TrackBlock />
      <NoTrackYet />
      <DayByDay />
      <NextButton />
    </div>
  );
}
