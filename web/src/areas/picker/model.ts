// What the picker screen keeps while it is open: the frame on screen, the filter, the view, the
// zoom and the options, and the filters over the pick list.
import { computed, signal } from "@preact/signals";
import type { MediaRecord } from "../../job/records";
import { bursts, sharpestOf, type BurstFrame, type Zoom } from "../../job/picking/frames";
import { pickerFacts } from "../../job/picking/fullSize";
import { markOf } from "../../job/picking/marks";
import { picks } from "../../job/picking/saveStars";
import { state } from "../../job/store";

export type PickerView = "one" | "compare" | "burst" | "grid";
export type Show = "all" | "unrated" | "starred" | "rejected" | "sharpest";

export const SHOW_LABELS: [Show, string][] = [
  ["all", "All frames"], ["unrated", "Unrated only"], ["starred", "Starred only"], ["rejected", "Rejected only"], ["sharpest", "Sharpest of each burst"],
];

export const pickerOpen = signal(false);
export const pickerPath = signal<string | null>(null);
export const pickerView = signal<PickerView>("one");
export const pickerShow = signal<Show>("all");
export const pickerZoom = signal<{ z: Zoom; nx: number; ny: number }>({ z: "fit", nx: 0.5, ny: 0.5 });
export const pickerSelection = signal<string[]>([]);
export const pickerFeedback = signal("");
export const pickerKeysOpen = signal(false);
export const pickerOptions = signal({ nextAfterRating: true, keepZoom: true, focus: true, accept: 1, exposure: false, histogram: false });
/** Sharpness scores of burst frames, by path. */
export const sharpScores = signal<ReadonlyMap<string, number>>(new Map());

const burstFrameOf = (f: MediaRecord): BurstFrame => {
  const facts = pickerFacts.value.get(f.path);
  return { path: f.path, model: facts?.model ?? f.model ?? "", serial: f.serial ?? "", captured: f.captured, facts };
};

/** Bursts of the whole pick list, as path runs. */
export const burstRuns = computed(() => {
  const list = picks.value;
  return bursts(list.map(burstFrameOf)).map((run) => run.map((i) => list[i].path));
});

export const burstOf = computed(() => {
  const m = new Map<string, string[]>();
  for (const run of burstRuns.value) for (const p of run) m.set(p, run);
  return m;
});

/** The frames the filter shows. */
export const shownFrames = computed(() => {
  const list = picks.value;
  const show = pickerShow.value;
  const ex = new Set(state.value.excluded);
  void state.value.picks;
  const mark = (p: string) => markOf(p, ex);
  if (show === "all") return list;
  if (show === "unrated") return list.filter((f) => !ex.has(f.path) && mark(f.path).stars === 0);
  if (show === "starred") return list.filter((f) => !ex.has(f.path) && mark(f.path).stars > 0);
  if (show === "rejected") return list.filter((f) => ex.has(f.path));
  const scores = sharpScores.value;
  const keep = new Set<string>();
  for (const run of burstRuns.value) keep.add(run[sharpestOf(run.map((_, i) => i), (i) => scores.get(run[i]) ?? null)]);
  const inBurst = burstOf.value;
  return list.filter((f) => (inBurst.has(f.path) ? keep.has(f.path) : !ex.has(f.path)));
});

/** "<s> starred · <r> rejected · <u> unrated" over the pick list. */
export const pickCounts = computed(() => {
  const ex = new Set(state.value.excluded);
  let starred = 0;
  let rejected = 0;
  let unrated = 0;
  void state.value.picks;
  for (const f of picks.value) {
    if (ex.has(f.path)) rejected++;
    else if (markOf(f.path, ex).stars > 0) starred++;
    else unrated++;
  }
  return { starred, rejected, unrated };
});
