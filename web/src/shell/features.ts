// The job's steps, the features catalogue and which of them a job shows.
import type { JobLook, JobSummary } from "./jobState";
import type { Media, Prefs } from "./settings";
import { grouped } from "../client/plural";

export type StepNumber = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8;
export const STEP_NUMBERS: StepNumber[] = [0, 1, 2, 3, 4, 5, 6, 7, 8];

export interface Shows {
  stills: boolean;
  video: boolean;
}

const STEP_NAMES = ["Files & track", "Camera clocks", "Check the map", "Save positions", "Credits & places",
  "Previews", "Keywords & captions", "Save keywords"];
const STEP_GROUPS = ["Files", "Location", "Location", "Location", "Credits & places", "Keywords", "Keywords",
  "Keywords", "Deliver"];

export function stepName(step: number, shows: Shows): string {
  if (step < 8) return STEP_NAMES[step];
  if (shows.stills && shows.video) return "Deliver stills & video";
  return shows.video ? "Deliver video" : "Deliver stills";
}

export const stepGroup = (step: number) => STEP_GROUPS[step];

export const PARTS = [
  { key: "location", name: "Location", what: "Camera clocks, the map and saving positions from a GPS track or pins" },
  { key: "credits", name: "Credits & places", what: "Photographer, copyright and place names written into the files" },
  { key: "keywords", name: "Keywords & captions", what: "AI or on-device keywords and captions you review and approve" },
] as const;

export interface Feature {
  id: string;
  key: string;
  name: string;
  what: string;
  step: number;
  media: "both" | "stills" | "video";
  anchor: string;
  essential: boolean;
  words: string;
}

const row = (
  id: string, key: string, name: string, what: string, step: number, media: Feature["media"], anchor: string,
  essential: boolean, words: string,
): Feature => ({ id, key, name, what, step, media, anchor, essential, words });

export const CATALOGUE: Feature[] = [
  row("core", "fast", "Fast track", "Runs previews, positions, place names, credits and keywords unattended, then chimes.", -1, "both", "f-fast", false, "automatic unattended run all"),
  row("watch", "watch", "Watch for new cards", "Notices when an offload adds files to the job's folders and offers to add them.", 0, "both", "f-watch", false, "offload card import"),
  row("field", "field", "Mavikord Field (phone app)", "Tracks, named places and clock photos from the phone app arrive straight from the phone over Wi-Fi, or through the folder it syncs to (iCloud Drive, OneDrive or Google Drive).", 0, "both", "f-track", false, "iphone ipad android gps track phone wifi link"),
  row("crew", "crew", "A track per crew member", "Each person's files are placed from their own phone or Garmin track.", 0, "both", "f-track", false, "gpx second shooter team"),
  row("core", "clock", "Camera clock from a photo", "Photograph the Mavikord clock (or a GPS screen) and the camera's clock error is worked out for you.", 1, "both", "", false, "time offset sync qr"),
  row("core", "pins", "Place files by hand", "No track? Pin a run of files to a spot on the map.", 2, "both", "", false, "map pin position manual"),
  row("shapes", "shapes", "Estate and park boundaries", "Import KML, GeoJSON or shapefiles so files inside a boundary get its name.", 4, "both", "f-shapes", false, "kml geojson shapefile estate farm named places"),
  row("protect", "protect", "Sensitive locations", "Rounds or removes the GPS of rhino, nesting and other protected places before files leave you.", 4, "both", "f-protect", true, "poaching wildlife privacy gps hide"),
  row("pick", "pick", "Pick selects", "Full-screen culling: stars, accept and discard, 100% focus checks, bursts side by side, the sharpest frame marked, unrated to the {bin}.", 5, "stills", "f-pick", true, "cull rate stars reject select burst focus trash delete"),
  row("people", "people", "People shown", "Groups faces on {thisComputer} (once the on-device picture model is downloaded in Settings) and saves the names you give into the files.", 6, "both", "f-people", false, "faces names persons"),
  row("transcribe", "transcribe", "Speech in clips", "Writes out what's said in interview clips, with a one-line summary (needs a Gemini key).", 6, "video", "f-transcribe", false, "transcript interview audio"),
  row("core", "bulk", "Bulk keyword edit", "Add, replace or remove keywords across many files at once.", 6, "both", "", false, "replace keywords batch"),
  row("logs", "logs", "On-set and sound logs", "Scene, take, notes and circled takes from MovieSlate, QTake, ZoeLog or a sound report, matched to the clips.", 8, "video", "f-logs", false, "slate scene take ale csv sound report"),
  row("lists", "lists", "Lists for producers and stock", "Location lists, shot lists and a Shutterstock CSV from every file.", 8, "both", "f-lists", false, "shutterstock csv location list producer"),
  row("core", "report", "Shoot report", "A day-by-day page with contact sheets, light and tides, to send to a producer or client; saves as PDF.", -1, "both", "", false, "pdf contact sheet client producer"),
  row("core", "merge", "Merge jobs and windows", "Open a second job in its own window ({shift}N), and merge a saved job's folders, tracks, pins, stars, touch-ups and keywords into this one.", 0, "both", "f-watch", false, "combine multiple imports cards second window"),
  row("core", "browse", "{browseTitle}", "Every picture and clip on an interactive map and in a grid, with stars, keywords and captions.", -1, "both", "", false, "map view results finished edit develop exposure crop white balance export jpeg"),
  row("core", "find", "Find in all jobs", "Search every job's files by keyword, place, camera, caption or transcript ({shift}F).", -1, "both", "", false, "search library"),
];

/** The hand-off of an outside copy tool that only exists on the Mac. */
export const OFFSHOOT_ROW = row("offshoot", "offshoot", "OffShoot hand-off", "OffShoot Pro tells Mavikord when it finishes copying a card.", 0, "both", "f-watch", false, "hedge offload copy");

export const isOptional = (f: Feature) => f.id !== "core";

export function lookFromPrefs(prefs: Prefs): JobLook {
  return { media: prefs.media, parts: { location: true, credits: true, keywords: true }, features: {} };
}

export const lookOf = (job: JobSummary, prefs: Prefs): JobLook => job.look ?? lookFromPrefs(prefs);

export function showsOf(media: Media, stills: number, clips: number): Shows {
  switch (media) {
    case "stills":
      return { stills: true, video: false };
    case "video":
      return { stills: false, video: true };
    case "both":
      return { stills: true, video: true };
    default:
      return { video: clips > 0, stills: stills > 0 || clips === 0 };
  }
}

export const mediaFits = (f: Feature, shows: Shows) =>
  f.media === "both" || (f.media === "stills" ? shows.stills : shows.video);

/** Everything the visibility rules read, worked out once per change. */
export interface View {
  look: JobLook;
  shows: Shows;
  inUse: Set<string>;
  prefs: Prefs;
}

export function viewOf(job: JobSummary, prefs: Prefs): View {
  const look = lookOf(job, prefs);
  return { look, shows: showsOf(look.media, job.stills, job.clips), inUse: new Set(job.inUse), prefs };
}

/** The feature's switch: the job's choice, else the preferences', else the start setting. */
export function switchOf(f: Feature, v: View): boolean {
  return v.look.features[f.key] ?? v.prefs.features[f.key] ?? (v.prefs.start === "essentials" ? f.essential : true);
}

export function featureShown(f: Feature, v: View): boolean {
  if (!isOptional(f)) return true;
  if (v.inUse.has(f.key)) return true;
  return mediaFits(f, v.shows) && switchOf(f, v);
}

const optionalOfStep = (step: number, v: View) =>
  CATALOGUE.some((f) => isOptional(f) && f.step === step && featureShown(f, v));

export function visibleSteps(v: View): StepNumber[] {
  const { parts } = v.look;
  const pick = CATALOGUE.find((f) => f.key === "pick")!;
  const steps: StepNumber[] = [0];
  if (parts.location) steps.push(1, 2, 3);
  if (parts.credits || optionalOfStep(4, v)) steps.push(4);
  if (parts.keywords || (featureShown(pick, v) && v.shows.stills)) steps.push(5);
  if (parts.keywords || optionalOfStep(6, v)) steps.push(6);
  if (parts.keywords && v.shows.stills) steps.push(7);
  steps.push(8);
  return steps;
}

/** Going to step n means the first visible step numbered n or more; null is the job overview. */
export function stepFrom(n: number, visible: StepNumber[]): StepNumber | null {
  return visible.find((s) => s >= n) ?? null;
}

/** After the look changed: the step to stay on, or the first visible one after it. */
export function keepStep(current: StepNumber, visible: StepNumber[]): StepNumber {
  if (visible.includes(current)) return current;
  return visible.find((s) => s > current) ?? 0;
}

/** A new look with one feature switched; an in-use feature stays on. */
export function switchFeature(look: JobLook, f: Feature, on: boolean, v: View): JobLook {
  if (!on && v.inUse.has(f.key)) return look;
  return { ...look, features: { ...look.features, [f.key]: on } };
}

/** "Where" a feature lives, as the palette and catalogue say it. */
export function whereOf(f: Feature, visible: StepNumber[], shows: Shows): string {
  if (f.step < 0) return "Job overview";
  const place = visible.indexOf(f.step as StepNumber);
  const name = stepName(f.step, shows);
  return place >= 0 ? `Step ${place + 1} · ${name}` : `${name} (hidden in this job)`;
}

/** The wording of the catalogue texts on this platform. */
export function worded(text: string, w: { bin: string; thisComputer: string; shortcutShift: string; browseTitle: string }) {
  return text
    .replace("{bin}", w.bin)
    .replace("{thisComputer}", w.thisComputer)
    .replace("{shift}", w.shortcutShift)
    .replace("{browseTitle}", w.browseTitle);
}

export type StepTone = "done" | "partial" | "todo" | "na";

export interface StepState {
  tone: StepTone;
  text: string;
}

/**
 * The rail's state of a step. Without folders step 0 asks for folders and the rest wait; the
 * steps' own screens give the finer states.
 */
export function stepState(step: number, job: JobSummary): StepState {
  if (!job.folders.length) return step === 0 ? { tone: "todo", text: "Add folders" } : { tone: "na", text: "" };
  if (step === 0) {
    const files = job.stills + job.clips;
    return { tone: "done", text: `${grouped(files)} files · ${job.tracks.length ? "track added" : "no track"}` };
  }
  if (job.doneSteps.includes(step)) return { tone: "done", text: "" };
  return { tone: "todo", text: "" };
}
