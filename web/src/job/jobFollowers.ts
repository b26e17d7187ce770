// What follows the job while the page runs: the library entry, the step on screen, the JPEG twins,
// the chime after long tasks, the frame's summary, the tracks the program was opened with, and
// the start of all of them with the job's timed writes.
import { computed, effect } from "@preact/signals";
import { commandClient } from "../client/commands";
import { baseName } from "../client/paths";
import { listen } from "../client/transport";
import { busyTask, logActivity } from "../shell/activity";
import { currentStep } from "../shell/appState";
import { showToast } from "../shell/toast";
import { keepWaiting, OPENED_FILES_TEXTS, openedPaths, takeWaiting } from "../shell/openedFiles";
import { job } from "../shell/jobState";
import { earnsChime, holdChime, playJobChime } from "./chime";
import { jpegTwins } from "./records";
import { pairQuestion } from "./failures";
import type { NamedPlace } from "./places/named";
import type { PlaceGroup } from "./places/sensitive";
import { libraryFiles } from "./libraryEntry";
import { bump, change, groups, jobPath, keywords, lists, loading, name, sentence, state, tracks, twinPairs } from "./jobData";
import { addFolders, addFoldersToJob } from "./jobFolders";
import { flushBeforeClosing, keepJobSaved, keepKeywordsSaved } from "./jobSaving";
import { addTracks } from "./jobTracks";

let libraryTimer: ReturnType<typeof setTimeout> | undefined;

function indexLibrary(): void {
  if (!jobPath.value || loading.value || !lists.value.files.length) return;
  const s = state.value;
  const groupOf = new Map<string, string>();
  for (const g of groups.value) for (const f of g.files) groupOf.set(f.path, g.label);
  const pinOf = new Map<string, { name: string; lat: number; lon: number }>();
  for (const p of s.pins) for (const f of p.paths) pinOf.set(f, p);
  const places = (s.namedPlaces as unknown[]).filter(
    (p): p is NamedPlace => !!p && typeof p === "object" && typeof (p as NamedPlace).lat === "number" && typeof (p as NamedPlace).lon === "number",
  );
  const files = libraryFiles(lists.value.files, {
    places,
    pinOf: (path) => pinOf.get(path),
    groupOf: (path) => s.placeGroups[s.photoPlace[path] ?? ""] as PlaceGroup | undefined,
    cameraOf: (path) => groupOf.get(path) ?? "",
    tags: keywords.value.tags, transcripts: keywords.value.transcripts, previews: keywords.value.previews, picks: s.picks,
  });
  commandClient.libraryIndexJob({ jobFile: jobPath.value, name: name.value, client: s.client, files }).catch(() => {});
}

/** The photo library's entry for this job is written again once the job has been left alone for eight seconds. */
function keepLibraryIndexed(): () => void {
  return effect(() => {
    void jobPath.value;
    void lists.value;
    void keywords.value;
    void state.value.pins;
    void state.value.placeGroups;
    void state.value.photoPlace;
    void state.value.client;
    void name.value;
    void bump.value;
    clearTimeout(libraryTimer);
    libraryTimer = setTimeout(indexLibrary, 8000);
  });
}

/** The job remembers the step on screen, so it opens there again. */
function followCurrentStep(): () => void {
  return effect(() => {
    const step = currentStep.value;
    if (!loading.value && state.peek().folders.length && state.peek().step !== step) change((s) => (s.step = step));
  });
}

/** The JPEG twins shown as one card with their raw: asked of the photo pairing after each change. */
function followTwinPairs(): () => void {
  let pairAsk = 0;
  return effect(() => {
    const files = lists.value.files;
    const twins = jpegTwins(files);
    const mine = ++pairAsk;
    if (!twins.length) {
      twinPairs.value = 0;
      return;
    }
    const twinSet = new Set(twins);
    commandClient.stillPairs(pairQuestion(files, twins)).then(
      (pairs) => {
        if (mine === pairAsk) twinPairs.value = Array.isArray(pairs) ? pairs.filter((p) => twinSet.has(p.jpeg)).length : 0;
      },
      () => {
        if (mine === pairAsk) twinPairs.value = 0;
      },
    );
  });
}

/** A task long enough to have been left alone ends with the chime. */
function chimeAfterLongTasks(): () => void {
  let taskStarted = 0;
  return busyTask.subscribe((t) => {
    if (t && !taskStarted) taskStarted = Date.now();
    if (!t && taskStarted) {
      if (earnsChime(taskStarted, Date.now()) && !holdChime.peek()) playJobChime();
      taskStarted = 0;
    }
  });
}

/** The frame's summary follows the job; a change of the look made by the frame comes back in. */
function keepFrameInStep(): (() => void)[] {
  return [
    effect(() => {
      const s = state.value;
      const l = lists.value;
      const stills = l.files.filter((f) => f.kind !== "video");
      const previews = keywords.value.previews;
      const current = job.peek();
      job.value = {
        ...current,
        name: name.value,
        filePath: jobPath.value,
        folders: s.folders,
        stills: stills.length,
        clips: l.files.length - stills.length,
        stillsWithPreview: stills.filter((f) => f.path in previews).length,
        tracks: tracks.value.map((t) => ({ name: baseName(t.path), kind: t.kind, points: t.points })),
        look: s.workspace,
        doneSteps: s.done,
        previewsFolder: s.outDir,
        exportsFolder: s.exportDir,
      };
    }),
    job.subscribe((j) => {
      const s = state.peek();
      if (j.look !== s.workspace) change((n) => (n.workspace = j.look));
      const fresh = j.folders.filter((f) => !s.folders.includes(f));
      if (fresh.length) {
        // Folders handed over by another screen (the offload's "Add to the job").
        if (s.folders.length) void addFoldersToJob(fresh, null);
        else void addFolders(fresh);
      }
    }),
  ];
}

/**
 * Track files the program was opened with join the job: asked for at start and on every
 * "open-files" (its payload is not read: the program's list is the one that counts, and it
 * hands each path out once). With no job open they wait, and join the job that opens next.
 */
function takeOpenedTracks(): () => void {
  const deliver = () => {
    if (!state.peek().folders.length || loading.peek()) return;
    const paths = takeWaiting();
    if (!paths.length) return;
    void addTracks(paths).then((n) => {
      if (n) showToast(OPENED_FILES_TEXTS.added(n));
    });
  };
  const take = () =>
    commandClient.takeOpenedFiles().then(
      (answer) => {
        const fresh = keepWaiting(openedPaths(answer));
        if (fresh.length && (!state.peek().folders.length || loading.peek())) logActivity(OPENED_FILES_TEXTS.waiting(fresh.length));
        deliver();
      },
      (e) => logActivity(sentence(e), "warn"),
    );
  void take();
  const jobOpen = computed(() => state.value.folders.length > 0 && !loading.value);
  const stopListening = listen("open-files", () => void take());
  // An opened job's own tracks are read in first (loading), so the waiting ones join them.
  const stopWatching = effect(() => {
    if (jobOpen.value) deliver();
  });
  return () => {
    stopListening();
    stopWatching();
  };
}

let started = false;

/** Starts the job's timed writes and listeners for this page instance. */
export function startJob(): () => void {
  if (started) return () => {};
  started = true;
  const stops: (() => void)[] = [
    ...keepJobSaved(),
    ...keepKeywordsSaved(),
    keepLibraryIndexed(),
    followCurrentStep(),
    followTwinPairs(),
    chimeAfterLongTasks(),
    ...keepFrameInStep(),
    takeOpenedTracks(),
    flushBeforeClosing(),
  ];
  return () => {
    stops.forEach((s) => s());
    started = false;
  };
}
