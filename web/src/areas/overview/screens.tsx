// The start screen of a window without a job, and the overview of a job once it has folders.
import { showFilesOf } from "../files/EveryFile";
import { FastTrackBlock, SaveEverythingButton } from "./FastTrack";
import { commandClient } from "../../client/commands";
import { baseName } from "../../client/paths";
import { words } from "../../client/platform";
import { readingFiles, scanProgress, scanProgressText } from "../../shell/jobState";
import {
  canTag, creditLine, deliverStillsLine, deliverVideoLine, filesText, jobCounts, keySourceLine, keywordsAction, locationActions, nextUp,
  offeredDays, suggestions, tagCounts, type CardAction,
} from "../../job/overview";
import { cameraCount, dayOf, dayAndMonth, isClip, noCameraText, type CameraGroup } from "../../job/records";
import { addTracks, change, groups, lists, name, openJob, state, tracks, keywords } from "../../job/store";
import { signal } from "@preact/signals";
import { busyTask, logActivity } from "../../shell/activity";
import { busyOrScanning, chooseAndAddFolders } from "../../job/filesActions";
import { lastReport, printShootReport, REPORT_TEXTS } from "../../job/shootReport";
import { apiKey, fieldInfo, overlay, vision } from "../../shell/appState";
import { addresses } from "../../shell/config";
import { stepName, stepState, featureShown, CATALOGUE } from "../../shell/features";
import { actions, goStep, goView, lookView, openFeature, visible } from "../../shell/navigation";
import { appFiles, type Media, type Prefs } from "../../shell/settings";
import { showToast } from "../../shell/toast";
import { job } from "../../shell/jobState";
import { HandOffNotice } from "../job/FilesStep";
import { CopyQuestion, SetUp } from "./SetUp";
import { credits } from "../../job/credits";
import { CUT_SHORT_TEXTS, cutShortRun, forgetCutShortRun } from "../../job/tagging/cutShort";
import { notFinishedRows, stoppedOffloadsText } from "../offload/choices";
import type { HistoryRow, QueueState } from "../../client/answers/offload";
import { useEffect } from "preact/hooks";
import { fieldDaysAdded, fieldInfoOf, type FieldInfo } from "../../job/folders";

const MEDIA_CHOICES: [Media, string, string][] = [
  ["stills", "Stills", "Photos from stills cameras and drones"],
  ["video", "Video", "Clips, cinema raw and sound files"],
  ["both", "Both", "Stills and video on the same jobs"],
];

function FirstStart() {
  const prefs = appFiles.prefs.value.value;
  if (prefs.asked) return null;
  const set = (p: Partial<Prefs>) => (appFiles.prefs.value.value = { ...prefs, ...p });
  return (
    <section class="first-start" aria-label="What do you shoot?">
      <h3>What do you shoot?</h3>
      <p class="muted">Sets what new jobs show; change it any time</p>
      <div role="radiogroup" aria-label="What do you shoot?">
        {MEDIA_CHOICES.map(([m, label, hint]) => (
          <label key={m}>
            <input type="radio" name="media" checked={prefs.media === m} onChange={() => set({ media: m })} /> {label}{" "}
            <span class="muted">{hint}</span>
          </label>
        ))}
      </div>
      <h4>How much to show at first</h4>
      <div role="radiogroup" aria-label="How much to show at first">
        <label>
          <input type="radio" name="start" checked={prefs.start === "essentials"} onChange={() => set({ start: "essentials" })} /> The essentials{" "}
          <span class="muted">The main steps, plus Pick selects. Turn on more from Features as you need it.</span>
        </label>
        <label>
          <input type="radio" name="start" checked={prefs.start === "everything"} onChange={() => set({ start: "everything" })} /> Everything{" "}
          <span class="muted">Every optional feature shown in its step: crew tracks, faces, logs, sensitive places and more.</span>
        </label>
      </div>
      <div class="row">
        <button class="primary" onClick={() => {
          const p = appFiles.prefs.value.value;
          appFiles.prefs.save({ ...p, asked: true, media: p.media === "auto" ? "both" : p.media }).catch(() => {});
        }}>Save</button>
        <button class="link" onClick={() => goView("features")}>See every feature first</button>
      </div>
    </section>
  );
}

/** The offloads that stopped short, as the program's history has them when Start opens. */
const stoppedOffloads = signal<HistoryRow[]>([]);

function useStoppedOffloads(): void {
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [rows, q] = await Promise.all([commandClient.offloadHistory(), commandClient.offloadQueueGet()]);
        const empty: QueueState = { entries: [], running: false, pauseAfter: false };
        // Only a copy under way (running, or waiting to resume) is left out: after a crash the
        // queue comes back holding the cut card as stopped, and that is what Start must tell of.
        const underWay = { ...(q ?? empty), entries: (q ?? empty).entries.filter((e) => e.state === "running" || e.state === "waiting") };
        if (live) stoppedOffloads.value = notFinishedRows(rows ?? [], underWay);
      } catch {
        // the Offload dialog still lists them
      }
    })();
    return () => void (live = false);
  }, []);
}

export function StartScreen() {
  const blocked = busyOrScanning();
  const recent = appFiles.recentJobs.value.value;
  const w = words();
  useStoppedOffloads();
  const stopped = stoppedOffloadsText(stoppedOffloads.value);
  return (
    <div class="start">
      <h1>Start a job</h1>
      {stopped && (
        <div class="note" role="status" aria-label="Offloads not finished">
          <p>{stopped}</p>
          <div class="row">
            <button onClick={() => (overlay.value = "offload")}>Offload cards…</button>
          </div>
        </div>
      )}
      {cutShortRun.value && (
        <div class="note" role="status">
          <p>{CUT_SHORT_TEXTS.cutShort(cutShortRun.value)}</p>
          <div class="row">
            {cutShortRun.value.jobFile && <button class="primary" disabled={blocked} onClick={() => {
              const r = cutShortRun.value!;
              forgetCutShortRun();
              void openJob(r.jobFile);
            }}>Open the job</button>}
            <button onClick={forgetCutShortRun}>Dismiss</button>
          </div>
        </div>
      )}
      <p>
        Mavikord gives every photo and clip a position, place names and credits, then saves them where Capture One, Lightroom and your editing apps read them. Keywords and captions you approve are there too: found on the computer for free, or written by Google's Gemini as an optional extra with your own key.
      </p>
      <FirstStart />
      <CopyQuestion />
      <div class="row">
        <button class="primary" disabled={blocked} onClick={() => void chooseAndAddFolders(w.fileManager)}>Add folders of photos and clips…</button>
        <button disabled={blocked} onClick={() => (overlay.value = "offload")}>Offload cards…</button>
        <button disabled={blocked} onClick={() => void openJob()}>Open a saved job…</button>
      </div>
      <p class="muted">
        New job: choose the folders you copied off the cards; subfolders such as 100LEICA are included. Saved job: Mavikord saves each job as you work, in Pictures › Mavikord, one folder per job; the most recent are listed below.
      </p>
      {recent.length > 0 && (
        <section aria-label="Recent jobs">
          <h3>Recent jobs</h3>
          <ul class="recent">
            {recent.map((r) => (
              <li key={r.path}>
                <strong>{r.name}</strong> <span class="muted">saved {new Date(r.savedAt).toLocaleString()}</span>{" "}
                <button disabled={blocked} onClick={() => void openJob(r.path)}>Open</button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section aria-label="How a job goes">
        <h3>How a job goes</h3>
        <ol>
          <li><strong>Files & track.</strong> Add the card folders, and a GPS track if you have one. Subfolders are included.</li>
          <li><strong>Location.</strong> Line up each camera's clock with the track, check the map, save the positions. No track? Pin files to places by hand, or skip this for now.</li>
          <li><strong>Keywords & captions.</strong> Describe the shoot, let Gemini tag the previews, approve them, save.</li>
          <li><strong>Credits & places.</strong> Your credit and copyright, and place names from the positions.</li>
          <li><strong>Deliver.</strong> Import the stills into Capture One, Lightroom, Photo Mechanic, Apple Photos or your picture library (raws get XMP sidecars for Adobe apps); export import files for Resolve, Avid or Premiere.</li>
        </ol>
        <p class="muted">
          Location and keywords don't depend on each other, so do them in either order. Place names need positions first. Each job can show only what you use (Customise this job), every feature is listed under Features, and {w.shortcut}K finds any step or feature by name.
        </p>
      </section>
      <footer class="makers">
        <span>Mavikord is made by Querbalt.</span>{" "}
        <button class="link" onClick={() => void commandClient.openUrl(addresses().site).catch(() => {})}>Querbalt</button>
      </footer>
    </div>
  );
}

function CardButtons({ list }: { list: CardAction[] }) {
  return (
    <>
      {list.map((a) => (
        <button key={a.label} onClick={() => (a.view ? goView(a.view) : goStep(a.step as never))}>{a.label}</button>
      ))}
    </>
  );
}

function pct(n: number, of: number) {
  return of ? Math.round((100 * n) / of) : 0;
}

function Bar({ saved, pending, total }: { saved: number; pending: number; total: number }) {
  return (
    <div class="bar" aria-hidden="true">
      <span class="saved" style={{ width: `${pct(saved, total)}%` }} />
      <span class="pending" style={{ width: `${pct(pending, total)}%` }} />
    </div>
  );
}

const fieldDismissed = signal(false);

/** The companion app's days that match the job, offered once they are on this computer. */
function FieldDays({ days }: { days: FieldInfo["days"] }) {
  const ready = days.filter((d) => d.downloaded);
  const waiting = days.length - ready.length;
  const persons = [...new Set(ready.map((d) => d.person).filter((p) => p))];
  const phones = [...new Set(days.map((d) => d.phone).filter((p) => p))];
  const label = !ready.length ? "Waiting for iCloud…" : ready.length === days.length ? (days.length === 1 ? "Use it" : "Use them") : `Use the ${ready.length} ready`;
  const use = async () => {
    let added = 0;
    for (const d of ready) added += await addTracks([d.path], d.person || undefined);
    const text = fieldDaysAdded(added, persons);
    logActivity(text);
    showToast(text);
  };
  return (
    <div class="callout" role="note" aria-label="Mavikord Field days">
      <p>
        Mavikord Field recorded {days.length === 1 ? "a day" : `${days.length} days`} that match this job ({days.map((d) => dayAndMonth(d.day)).join(", ")}): the track, the places you named and your reference photos.
        {phones.length > 0 && ` From ${phones.join(", ")} over the local network.`}
        {persons.length > 0 && ` Crew: ${persons.join(", ")}, each with their own track.`}
        {waiting > 0 && ` ${waiting} still coming down from iCloud.`}
      </p>
      <button disabled={!ready.length || busyTask.value !== null} onClick={() => void use()}>{label}</button>{" "}
      <button onClick={() => (fieldDismissed.value = true)}>Not now</button>
    </div>
  );
}

type Counts = ReturnType<typeof jobCounts>;
type Files = typeof lists.value.files;

/** " from 2 cameras", and apart from them the files that name none: "; 3 clips with no camera named". */
function cameraLine(g: CameraGroup[]): string {
  const n = cameraCount(g);
  const apart = g.find((x) => x.unnamed)?.files ?? [];
  const clips = apart.filter(isClip).length;
  // Without a body every file is one of them: "3 clips with no camera named".
  if (!n) return apart.length ? " with no camera named" : "";
  return ` from ${n} camera${n === 1 ? "" : "s"}` + (apart.length ? `; ${noCameraText(apart.length - clips, clips)}` : "");
}

/** The job's name line: its files and cameras, the client, what is left out and the job setup. */
function JobLine({ c }: { c: Counts }) {
  const s = state.value;
  const left = s.excluded.length;
  return (
    <p>
      {filesText(c.stills, c.clips) || "No files yet"}
      {cameraLine(groups.value)}
      {s.client ? ` · ${s.client}` : ""}
      {left > 0 && <> · <button class="link" onClick={() => { showFilesOf("", "leftOut"); goView("files"); }}>{left} left out</button></>}
      . Pick up wherever you like.
      {s.setupDone && <> <button class="link" onClick={() => change((n) => (n.setupDone = false))}>Job setup</button></>}
    </p>
  );
}

/** The first step not done yet, or the way to the finished job. */
function NextUp({ files }: { files: Files }) {
  const v = lookView.value;
  const shown = visible.value;
  const j = job.value;
  const next = nextUp(shown, (step) => stepState(step, j).tone);
  if (next !== null) {
    return (
      <section class="next-up" aria-label="Next up">
        <h3>Next up</h3>
        <p>Step {shown.indexOf(next as never) + 1} · {stepName(next, v.shows)}</p>
        <p class="muted">{stepState(next, j).text}</p>
        <button class="primary" onClick={() => goStep(next as never)}>Go to {stepName(next, v.shows)}</button>
      </section>
    );
  }
  if (!files.length) return null;
  return (
    <section class="next-up" aria-label="Next up">
      <h3>All steps done</h3>
      <p>Browse the finished job</p>
      <p class="muted">Pictures, the map and stars</p>
      <button onClick={() => goView("browse")}>Browse & map</button>
    </section>
  );
}

/** The features worth a look for this job, from what it holds and what is switched on. */
function Suggested({ c }: { c: Counts }) {
  const s = state.value;
  const v = lookView.value;
  const shown = visible.value;
  const j = job.value;
  const inUse = (key: string) => {
    const f = CATALOGUE.find((r) => r.key === key);
    return !!f && featureShown(f, v) && j.inUse.includes(key);
  };
  const tips = suggestions({
    showsStills: v.shows.stills, showsVideo: v.shows.video, stillsWithPreview: c.stillsWithPreview, inUse,
    clipsWithSoundUntranscribed: 0, geminiKey: apiKey.value.state === "ok" && apiKey.value.value.saved, clips: c.clips,
    locationOn: shown.includes(1) || shown.includes(2), hasTrack: tracks.value.length > 0, fieldLogs: s.fieldLogs.length,
  });
  if (!tips.length) return null;
  return (
    <section aria-label="Suggested for this job">
      <h3>Suggested for this job <button class="link" onClick={() => goView("features")}>All features</button></h3>
      <ul>{tips.map((t) => <li key={t.feature}>{t.text} <button onClick={() => openFeature(t.feature)}>{t.label}</button></li>)}</ul>
    </section>
  );
}

function LocationCard({ c, files }: { c: Counts; files: Files }) {
  const s = state.value;
  const missingClocks = groups.value.filter((g) => !g.unnamed && !(g.key in s.clocks)).length;
  return (
    <section class="card" aria-label="Location">
      <h3>Location</h3>
      <Bar saved={c.inFile + c.placedClips} pending={c.pending} total={files.length} />
      <ul>
        <li>{c.inFile} have GPS in the file ({pct(c.inFile, files.length)}%)</li>
        {c.pending > 0 && <li>{c.pending} placed by the track or a pin, not saved yet</li>}
        {c.placedClips > 0 && <li>{c.placedClips} clip{c.placedClips === 1 ? "" : "s"} placed by the track or a pin (the position goes into the exports)</li>}
        {c.unplaced > 0 && <li class="warn">{c.unplaced} with no position</li>}
        <li>{tracks.value.length ? `Track: ${tracks.value.map((t) => baseName(t.path)).join(", ")}` : s.nativeGps.length ? "Track: from geotagged files" : "No track yet"}{s.pins.length ? ` · ${s.pins.length} pin${s.pins.length === 1 ? "" : "s"}` : ""}</li>
      </ul>
      <CardButtons list={locationActions(tracks.value.length > 0 || s.nativeGps.length > 0, missingClocks, c)} />
    </section>
  );
}

type TagCounts = ReturnType<typeof tagCounts>;

function KeywordsCard({ c, files, t }: { c: Counts; files: Files; t: TagCounts }) {
  const kw = appFiles.keywords.value.value;
  const keySaved = apiKey.value.state === "ok" && apiKey.value.value.saved;
  const engine = vision.value.state === "ok" && !!vision.value.value;
  const tagPossible = canTag(kw.source, keySaved, engine, !keywords.value.prompt.trim());
  const source = keySourceLine(kw.source, keySaved, "", engine);
  return (
    <section class="card" aria-label="Keywords & captions">
      <h3>Keywords & captions</h3>
      <Bar saved={t.saved} pending={t.approved - t.saved} total={files.length} />
      <ul>
        <li>{c.previewed} previews</li>
        <li>{t.tagged} tagged · {t.approved} approved · {t.saved} saved to files</li>
        {t.failed > 0 && <li class="warn">{t.failed} couldn't be tagged</li>}
        <li class={source.warn ? "warn" : ""}>{source.text}</li>
      </ul>
      <CardButtons list={[keywordsAction(c.previewed, t, tagPossible)]} />
    </section>
  );
}

function CreditsCard({ c, files }: { c: Counts; files: Files }) {
  const s = state.value;
  const named = files.filter((f) => f.path in s.photoPlace).length;
  const anyPosition = c.inFile + c.pending + c.placedClips > 0;
  return (
    <section class="card" aria-label="Credits & places">
      <h3>Credits & places</h3>
      <Bar saved={s.done.includes(4) ? named : 0} pending={s.done.includes(4) ? 0 : named} total={files.length} />
      <ul>
        <li class={credits.value.creator.trim() ? "" : "warn"}>{creditLine(credits.value.creator)}</li>
        <li>{named} files with place names{anyPosition ? "" : " (needs positions first)"}</li>
        <li>{s.done.includes(4) ? "Written to the files" : "Not written yet"}</li>
      </ul>
      <button onClick={() => goStep(4)}>{s.done.includes(4) ? "Open" : "Add credits and places"}</button>
    </section>
  );
}

function DeliverCard({ c, files, t }: { c: Counts; files: Files; t: TagCounts }) {
  const s = state.value;
  const v = lookView.value;
  const savedIntoStills = t.saved > 0 || s.done.includes(3) || s.done.includes(4) || s.done.includes(7);
  return (
    <section class="card" aria-label="Deliver">
      <h3>Deliver</h3>
      <ul>
        {v.shows.stills && <li>{deliverStillsLine(savedIntoStills)}</li>}
        {v.shows.video && <li>{deliverVideoLine(c.clips, s.done.includes(8))}</li>}
        <li>{files.filter((f) => f.hasBackup).length} untouched backup copies on disk</li>
      </ul>
      <button onClick={() => goStep(8)}>{stepName(8, v.shows)}</button>{" "}
      {v.shows.stills && v.look.parts.keywords && <button onClick={() => goStep(7)}>Backups and Capture One</button>}{" "}
      <button title="A page with a contact sheet for each day, to send to a producer or client"
        disabled={busyTask.value !== null || !files.length} onClick={() => actions.shootReport()}>Shoot report</button>
      {lastReport.value && <>{" "}<button disabled={busyTask.value !== null} onClick={() => void printShootReport()}>{REPORT_TEXTS.savePdf}</button></>}
    </section>
  );
}

/** Each camera-clock day's share of placed, tagged and approved files. */
function DayByDay({ files, pinned }: { files: Files; pinned: Set<string> }) {
  const tags = keywords.value.tags;
  const dayList = [...new Set(files.map((f) => dayOf(f.captured)).filter((d) => d))].sort();
  if (dayList.length < 2) return null;
  return (
    <section aria-label="Day by day">
      <h3>Day by day <span class="muted">Camera-clock dates</span></h3>
      <table class="days">
        <thead><tr><th>Day</th><th>Files</th><th>Placed</th><th>Tagged</th><th>Approved</th><th></th><th></th></tr></thead>
        <tbody>
          {dayList.map((d) => {
            const on = files.filter((f) => dayOf(f.captured) === d);
            const placed = on.filter((f) => (f.lat !== null && f.lon !== null) || pinned.has(f.path)).length;
            const p = pct(placed, on.length);
            const dt = tagCounts(on, tags);
            return (
              <tr key={d}>
                <td>{new Date(`${d}T00:00:00Z`).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short", timeZone: "UTC" })}</td>
                <td><button class="link" title="This day's files in Every file" onClick={() => { showFilesOf(d); goView("files"); }}>{on.length}</button></td>
                <td class={p < 100 ? "warn" : ""}>{p}%</td>
                <td>{pct(dt.tagged, on.length)}%</td>
                <td>{pct(dt.approved, on.length)}%</td>
                <td><button class="link" onClick={() => goStep(6)}>Review</button></td>
                <td><button class="link" onClick={() => goView("browse")}>Map</button></td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}

export function JobOverview() {
  const s = state.value;
  const files = lists.value.files;
  const pinned = new Set(s.pins.flatMap((p) => p.paths));
  const previews = keywords.value.previews;
  const c = jobCounts(files, (f) => pinned.has(f.path), (p) => p in previews);
  const shown = visible.value;
  const days = offeredDays(fieldInfoOf(fieldInfo.value).days, files, s.tracks.map((t) => t.path));
  const scanning = scanProgressText(scanProgress.value);
  const keywordsShown = shown.includes(5) || shown.includes(6) || shown.includes(7);
  const t = tagCounts(files, keywords.value.tags);
  return (
    <div class="overview">
      {readingFiles.value && <p class="scan-progress">{scanning || "Reading the files… "}</p>}
      <h1>{name.value}</h1>
      <JobLine c={c} />
      <HandOffNotice />
      <SetUp />
      <NextUp files={files} />
      <Suggested c={c} />
      {days.length > 0 && !fieldDismissed.value && <FieldDays days={days} />}
      <FastTrackBlock />
      <div class="cards">
        {(shown.includes(1) || shown.includes(2) || shown.includes(3)) && <LocationCard c={c} files={files} />}
        {keywordsShown && <KeywordsCard c={c} files={files} t={t} />}
        {shown.includes(4) && <CreditsCard c={c} files={files} />}
        <DeliverCard c={c} files={files} t={t} />
      </div>
      <DayByDay files={files} pinned={pinned} />
      <div class="row">
        <SaveEverythingButton />
        <button onClick={() => { showFilesOf("", "all"); goView("files"); }}>See every file and what's in it</button>
        <button onClick={() => goStep(0)}>Add or remove folders</button>
      </div>
    </div>
  );
}
