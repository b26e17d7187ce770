// Browse & map: the job's pictures in a grid beside the map of where they were taken, and an
// inspector for the current one. A click on a picture shows it on the map; a click on a dot
// makes its picture current.
import { computed, signal } from "@preact/signals";
import { Component } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { assetUrl } from "../../client/paths";
import { change, groups, keywords, lists, state } from "../../job/store";
import { starPaths } from "../../job/picking/stars";
import { exportJpegs } from "../../job/picking/develop";
import { picks } from "../../job/picking/saveStars";
import { openPicker } from "../picker/Picker";
import { editorOpen, openEditor } from "./Editor";
import { normalised, pastedOnto, putTouchUp, type TouchUp } from "../../job/picking/touchUp";
import { rawKindOf } from "../../job/write/plan";
import { vision } from "../../shell/appState";
import { showToast } from "../../shell/toast";
import { words } from "../../client/platform";
import { shownPosition } from "../../job/location/model";
import { located, pinOf } from "../../job/location/state";
import { LocationMap } from "../map/LocationMap";
import { columnsFor, firstPlaces, showRow, useWindowedRows } from "./windowedRows";
import type { NamedPlace } from "../../job/places/named";
import type { PlaceGroup } from "../../job/places/sensitive";
import "./browse.css";
import { BROWSE_TEXTS, FILTER_LABELS, browseDots, browseItems, filterCount, shortDay, shownItems, whereText, type BrowseItem, type Filter } from "./items";

/**
 * Thumbnails of touched-up files, by path, with the settings they were made from: a file is
 * rendered again only when its settings differ from the ones already asked for.
 */
export const touchThumbs = signal<Map<string, { asked: string; thumb?: string }>>(new Map());

export const browseList = computed(() => {
  const s = state.value;
  const l = located.value;
  const pins = pinOf.value;
  const kw = keywords.value;
  const groupOf = new Map(groups.value.flatMap((g) => g.files.map((f) => [f.path, g] as const)));
  return browseItems({
    all: lists.value.all, excluded: new Set(s.excluded), groupOf: (p) => groupOf.get(p),
    positionOf: (f) => shownPosition(f, pins, l), tags: kw.tags, previews: kw.previews, picks: s.picks,
    touchUps: Object.fromEntries(Object.keys(s.edits).map((p) => [p, { thumb: touchThumbs.value.get(p)?.thumb }])),
    transcripts: kw.transcripts, namedPlaces: s.namedPlaces as unknown as NamedPlace[],
    groupPlace: (p) => {
      const key = s.photoPlace[p];
      return key ? (s.placeGroups[key] as PlaceGroup | undefined) : undefined;
    },
  });
});

type Layout = "both" | "pictures" | "map";

// One array for every drawing: a new one each time would make the map draw all its dots again.
const NO_PINS: never[] = [];

const developable = (i: BrowseItem) => !i.clip && (rawKindOf(i.path) !== null || /\.dng$/i.test(i.path));

/** Whether the develop helper answered a probe this window: null until asked. */
export const developAnswers = signal<boolean | null>(null);

/** Asks the develop helper once, with the first file it could develop. */
export function probeDevelopHelper(items: readonly BrowseItem[]): void {
  if (developAnswers.value !== null) return;
  const first = items.find(developable);
  if (!first) return;
  developAnswers.value = false;
  commandClient.developProbe(first.path).then(
    (a) => void (developAnswers.value = !!a && typeof a === "object"),
    () => void (developAnswers.value = false),
  );
}

/** Raws and DNG files open in the touch-up editor, while the computer's develop helper answers. */
const helperAnswers = () => developAnswers.value === true || (vision.value.state === "ok" && !!vision.value.value);
export const isEditable = (i: BrowseItem) => helperAnswers() && developable(i);

const settingsKey = (t: unknown) => JSON.stringify(normalised(t));

/**
 * Renders the thumbnails whose settings changed, one at a time; `stopped` ends the work after the
 * current picture (the view closed).
 */
export async function renderTouchThumbs(stopped: () => boolean): Promise<void> {
  for (;;) {
    if (stopped()) return;
    const edits = state.value.edits;
    const path = Object.keys(edits).find((p) => touchThumbs.value.get(p)?.asked !== settingsKey(edits[p]));
    if (!path) return;
    const asked = settingsKey(edits[path]);
    const before = touchThumbs.value.get(path);
    touchThumbs.value = new Map(touchThumbs.value).set(path, { asked, thumb: before?.thumb });
    try {
      const a = await commandClient.developThumb(path, edits[path]);
      const out = a && typeof a === "object" && !Array.isArray(a) && a.ok !== false && typeof a.out === "string" ? a.out : undefined;
      if (out) touchThumbs.value = new Map(touchThumbs.value).set(path, { asked, thumb: out });
    } catch {
      // The grid keeps the preview; the file is asked again only once its settings change.
    }
  }
}

export const BROWSE_TOUCH_TEXTS = {
  copyTitle: "Copy this picture's touch-up (everything but the crop) so it can be pasted onto others",
  pasteTitle: (n: number) => `Paste onto ${n} picture${n === 1 ? "" : "s"} (select a range with Shift-click or Ctrl-click first)`,
  pasted: (n: number) => `Touch-up pasted to ${n} picture${n === 1 ? "" : "s"}`,
};

interface InspectorActions {
  stars: (n: number) => void;
  copied: string | null;
  copy: () => void;
  pasteTargets: string[];
  paste: () => void;
  resetTargets: string[];
  reset: () => void;
  touchUp: () => void;
}

function Inspector({ item, index, total, act }: { item: BrowseItem | undefined; index: number; total: number; act: InspectorActions }) {
  if (!item) return <aside class="browse-inspector"><p class="muted">{BROWSE_TEXTS.nothing}</p></aside>;
  return (
    <aside class="browse-inspector" aria-label="Inspector">
      {item.picture
        ? <img src={assetUrl(item.picture)} alt={item.fileName} onDblClick={() => isEditable(item) && act.touchUp()} />
        : <div class="no-picture">{item.clip ? "Clip" : "No preview"}</div>}
      <p><strong>{item.fileName}</strong> <span class="muted">{index + 1} of {total}</span></p>
      {!item.clip && (
        <p role="group" aria-label="Stars">
          {[1, 2, 3, 4, 5].map((n) => (
            <button key={n} class={`star${n <= item.stars ? " on" : ""}`} aria-label={`${n} star${n === 1 ? "" : "s"}`} aria-pressed={n <= item.stars}
              onClick={() => act.stars(n === item.stars ? 0 : n)}>★</button>
          ))}
        </p>
      )}
      {item.leftOut && <p class="muted">discarded</p>}
      <p class="row">
        {isEditable(item) && <button onClick={act.touchUp}>{item.touchedUp ? "Touch up ✎" : "Touch up"}</button>}
        <button onClick={() => void commandClient.revealInFinder(item.path).catch(() => {})}>Show in {words().fileManager}</button>
        {item.touchedUp && (
          <button title={BROWSE_TOUCH_TEXTS.copyTitle} onClick={act.copy}>{act.copied === item.path ? "Copied ✓" : "Copy touch-up"}</button>
        )}
        {act.copied !== null && act.pasteTargets.length > 0 && (
          <button title={BROWSE_TOUCH_TEXTS.pasteTitle(act.pasteTargets.length)} onClick={act.paste}>
            Paste touch-up{act.pasteTargets.length > 1 ? ` to ${act.pasteTargets.length}` : ""}
          </button>
        )}
        {act.resetTargets.length > 0 && (
          <button onClick={act.reset}>Reset{act.resetTargets.length > 1 ? ` ${act.resetTargets.length}` : ""}</button>
        )}
      </p>
      {item.headline && <p>{item.headline}</p>}
      {item.caption && <p>{item.caption}</p>}
      <dl>
        <dt>When</dt><dd>{item.captured ? item.captured.slice(0, 19).replace(/^(\d{4}):(\d{2}):(\d{2})/, "$1-$2-$3") : "—"}</dd>
        <dt>Camera</dt><dd>{item.camera}</dd>
        <dt>Where</dt><dd class={item.position ? "" : "warn"} aria-label="Where">{whereText(item)}</dd>
        <dt>Status</dt><dd>{item.status}</dd>
      </dl>
      {item.keywords.length > 0 && <ul class="chips">{item.keywords.map((k) => <li key={k}>{k}</li>)}</ul>}
      {item.transcript && <details><summary>What's said</summary><p>{item.transcript}</p></details>}
      <p class="muted">{BROWSE_TEXTS.keys}</p>
    </aside>
  );
}

interface CellActions {
  onCell: (e: MouseEvent, path: string) => void;
  edit: (path: string) => void;
}

interface CellProps {
  item: BrowseItem;
  current: boolean;
  selected: boolean;
  /** What a click does, read when it comes: the cell is drawn again only when what it shows changes. */
  act: { current: CellActions };
}

/**
 * One picture of the grid, drawn again only when its item, or whether it is current or selected,
 * changes: a → redraws the two cells whose marks move, not the screenful around them.
 */
class Cell extends Component<CellProps> {
  shouldComponentUpdate(next: CellProps): boolean {
    const p = this.props;
    return next.item !== p.item || next.current !== p.current || next.selected !== p.selected;
  }

  render({ item: i, current, selected, act }: CellProps) {
    return (
      <button class={`browse-cell${current ? " current" : ""}${selected ? " selected" : ""}${i.leftOut ? " left-out" : ""}`}
        title={i.path} aria-pressed={selected} onClick={(e) => act.current.onCell(e, i.path)} onDblClick={() => isEditable(i) && act.current.edit(i.path)}>
        {i.picture ? <img src={assetUrl(i.picture)} alt="" loading="lazy" /> : <span class="no-picture">{i.clip ? "Clip" : "No preview"}</span>}
        <span class="name">{i.fileName}</span>
        <span class="marks">{i.clip ? "▶" : ""}{i.touchedUp ? "✎" : ""}{i.position ? "" : "⌀"}{"★".repeat(i.stars)}</span>
      </button>
    );
  }
}

export function BrowseView() {
  const items = browseList.value;
  const [filter, setFilter] = useState<Filter>("all");
  const [search, setSearch] = useState("");
  const [day, setDay] = useState("");
  const [camera, setCamera] = useState("");
  const [layout, setLayout] = useState<Layout>("both");
  const [size, setSize] = useState(150);
  const [current, setCurrent] = useState<string | null>(null);
  const searched = useMemo(() => shownItems(items, { filter: "all", search, day: "", camera: "" }), [items, search]);
  const shown = useMemo(() => shownItems(items, { filter, search, day, camera }), [items, filter, search, day, camera]);
  const dots = useMemo(() => browseDots(shown), [shown]);
  // What the bar shows of the whole job is worked out when the job changes, not at every key:
  // → through 50,000 files must draw within a frame.
  const whole = useMemo(() => ({
    days: [...new Set(items.map((i) => i.day).filter((d) => d))].sort().map((d) => [d, shortDay(d)] as const),
    hasBoth: items.some((i) => i.clip) && items.some((i) => !i.clip),
    touched: items.filter((i) => i.touchedUp),
    starredStills: items.filter((i) => i.stars > 0 && !i.clip),
  }), [items]);
  const { days, hasBoth } = whole;
  const cameras = groups.value;
  const counted = new Set<Filter>(["all", "starred", "touched", "noPosition"]);
  const filters = FILTER_LABELS.filter(([f]) => (f === "touched" ? whole.touched.length > 0 : f === "stills" || f === "video" ? hasBoth : true));
  const counts = useMemo(() => new Map([...counted].map((f) => [f, filterCount(searched, f)])), [searched]);
  // Worked out when the job changes: a look through every file at each → made the key late on a big job.
  const anyDevelopable = useMemo(() => items.some(developable), [items]);
  const editable = helperAnswers() && anyDevelopable;
  const [selected, setSelected] = useState<string[]>([]);
  const [copied, setCopied] = useState<string | null>(null);
  // Where each shown picture stands, worked out when the list changes: each → used to walk the
  // 52,000 files of a big job three times over, which made the key late under load.
  const placeOf = useMemo(() => firstPlaces(shown, (i) => i.path), [shown]);
  const index = current === null ? -1 : (placeOf.get(current) ?? -1);
  const byPath = useMemo(() => new Map(items.map((i) => [i.path, i])), [items]);
  useEffect(() => probeDevelopHelper(items), [items]);

  const edit = (path: string) => {
    const list = shown.filter(isEditable).map((i) => i.path);
    if (list.includes(path)) openEditor(path, list);
  };
  // Stars go on the selected stills, else on the current one when it is a still; clips never get any.
  const giveStars = (n: number) => {
    const paths = (selected.length ? selected : current ? [current] : []).filter((p) => byPath.get(p) && !byPath.get(p)!.clip);
    if (paths.length) starPaths(paths, n);
  };
  const pasteTargets = copied === null ? [] : (selected.length ? selected : current ? [current] : [])
    .filter((p) => p !== copied && byPath.get(p) && isEditable(byPath.get(p)!));
  const resetTargets = (selected.length > 1 ? selected : current ? [current] : []).filter((p) => p in state.value.edits);
  const act: InspectorActions = {
    stars: (n) => current && starPaths([current], n),
    copied,
    copy: () => current && setCopied(current),
    pasteTargets,
    paste: () => {
      const from = copied ? (normalised(state.value.edits[copied]) ?? {}) : {};
      change((s) => pasteTargets.forEach((p) => putTouchUp(s.edits, p, pastedOnto(from, normalised(s.edits[p])))));
      showToast(BROWSE_TOUCH_TEXTS.pasted(pasteTargets.length));
    },
    resetTargets,
    reset: () => change((s) => resetTargets.forEach((p) => delete s.edits[p])),
    touchUp: () => current && edit(current),
  };

  // Right and Left step through the shown pictures and 0-5 give stars while nothing else takes the keys.
  // The listener is made once and reads what the last drawing showed when the key comes: one put
  // back after each drawing left a moment in which the old listener, with the old selection,
  // took a star pressed right after a Ctrl-click.
  const onScreen = useRef({ shown, index, current, byPath, giveStars, edit });
  onScreen.current = { shown, index, current, byPath, giveStars, edit };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { shown, index, current, byPath, giveStars, edit } = onScreen.current;
      if (e.ctrlKey || e.metaKey || e.defaultPrevented) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && (/^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable || el.getAttribute("role") === "listbox")) return;
      if (document.querySelector("[role=dialog]")) return;
      if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && shown.length) {
        const at = index;
        const next = e.key === "ArrowRight" ? Math.min(shown.length - 1, at + 1) : Math.max(0, at < 0 ? 0 : at - 1);
        setCurrent(shown[next].path);
        setSelected([]);
        e.preventDefault();
      } else if (/^[0-5]$/.test(e.key)) {
        giveStars(Number(e.key));
        e.preventDefault();
      } else if ((e.key === "e" || e.key === "E" || e.key === "Enter") && current) {
        // Enter on a button other than a grid cell is that button's own.
        if (el && el.tagName === "BUTTON" && !el.classList.contains("browse-cell")) return;
        const item = byPath.get(current);
        if (item && isEditable(item)) {
          edit(current);
          e.preventDefault();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (index >= 0 && gridBox.current && typeof gridBox.current.scrollTo === "function") showRow(gridBox.current, rows, Math.floor(index / cols), rowHeight);
  }, [current]);

  // Touched-up thumbnails follow the settings while the view is open.
  const edits = state.value.edits;
  const editing = editorOpen.value !== null;
  useEffect(() => {
    if (editing) return;
    let stopped = false;
    void renderTouchThumbs(() => stopped);
    return () => void (stopped = true);
  }, [edits, editing]);

  const gridBox = useRef<HTMLDivElement>(null);
  const GAP = 8;
  const width = gridBox.current?.clientWidth || 1000;
  const cols = columnsFor(width, size, GAP);
  // A cell: the picture at 3:2 across its width, then the name and marks.
  const rowHeight = Math.round(((width - GAP * (cols - 1)) / cols) * (2 / 3) + 48 + GAP);
  const rows = useWindowedRows(Math.ceil(shown.length / cols), rowHeight, () => gridBox.current);

  const onCell = (e: MouseEvent, path: string) => {
    if (e.shiftKey && current) {
      const a = shown.findIndex((i) => i.path === current);
      const b = shown.findIndex((i) => i.path === path);
      const [from, to] = a < b ? [a, b] : [b, a];
      setSelected(shown.slice(from, to + 1).map((i) => i.path));
    } else if (e.ctrlKey || e.metaKey) {
      // The picture a plain click made current is where the selection starts, or the stars
      // given after Ctrl-clicks skip it.
      const from = selected.length || !current ? selected : [current];
      setSelected(from.includes(path) ? from.filter((p) => p !== path) : [...from, path]);
    } else {
      setCurrent(path);
      setSelected([]);
    }
  };
  const l = located.value;

  // A page without layout (no height to window) draws every row.
  const visibleRows = rows.getVirtualItems();
  const drawnRows = visibleRows.length || !shown.length
    ? visibleRows
    : Array.from({ length: Math.ceil(shown.length / cols) }, (_, index) => ({ index, start: index * rowHeight }));
  const cellActs = useRef<CellActions>({ onCell, edit });
  cellActs.current = { onCell, edit };
  const chosen = useMemo(() => new Set(selected), [selected]);
  const cell = (i: BrowseItem) => <Cell key={i.path} item={i} current={i.path === current} selected={chosen.has(i.path)} act={cellActs} />;
  const grid = (
    <div class="browse-grid" role="group" aria-label="Pictures" ref={gridBox}>
      <div style={{ height: `${rows.getTotalSize()}px`, position: "relative" }}>
        {drawnRows.map((r) => (
          <div key={r.index} class="browse-row" style={{ transform: `translateY(${r.start}px)`, gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` }}>
            {shown.slice(r.index * cols, r.index * cols + cols).map(cell)}
          </div>
        ))}
      </div>
    </div>
  );
  const map = dots.length
    ? <LocationMap track={l.merged} lines={l.lines} gaps={l.gaps} dots={dots} pins={NO_PINS} selected={current} onSelect={(p) => setCurrent(p)} />
    : <p class="muted" role="note">{BROWSE_TEXTS.noPosition}</p>;

  return (
    <section class="browse" aria-label={BROWSE_TEXTS.heading}>
      <h1>{BROWSE_TEXTS.heading}</h1>
      <p class="muted">{BROWSE_TEXTS.intro}</p>
      <div class="row browse-bar">
        <input type="search" aria-label="Search" placeholder={BROWSE_TEXTS.search} value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
        <div role="group" aria-label="Filter">
          {filters.map(([f, label]) => (
            <button key={f} aria-pressed={filter === f} onClick={() => setFilter(f)}>
              {label}{counted.has(f) ? ` ${counts.get(f)}` : ""}
            </button>
          ))}
        </div>
        {days.length > 1 && (
          <select aria-label="Day" value={day} onChange={(e) => setDay(e.currentTarget.value)}>
            <option value="">Every day</option>
            {days.map(([d, label]) => <option key={d} value={d}>{label}</option>)}
          </select>
        )}
        {cameras.length > 1 && (
          <select aria-label="Camera" value={camera} onChange={(e) => setCamera(e.currentTarget.value)}>
            <option value="">Every camera</option>
            {cameras.map((g) => <option key={g.key} value={g.key}>{g.label}</option>)}
          </select>
        )}
        <div role="group" aria-label="Layout">
          {([["both", "Pictures + map"], ["pictures", "Pictures"], ["map", "Map"]] as [Layout, string][]).map(([v, label]) => (
            <button key={v} aria-pressed={layout === v} onClick={() => setLayout(v)}>{label}</button>
          ))}
        </div>
        <label>Picture size <input type="range" min={100} max={260} value={size} onInput={(e) => setSize(Number(e.currentTarget.value))} /></label>
      </div>
      <p class="muted row">
        {shown.length} shown{selected.length ? ` · ${selected.length} selected (shift or Ctrl-click)` : ""}{" "}
        {picks.value.length > 0 && <button onClick={() => openPicker(current && picks.value.some((f) => f.path === current) ? current : undefined)}>Pick selects…</button>}
        {editable && (() => {
          const chosen = selected.length ? selected.map((p) => byPath.get(p)!).filter((i) => i) : whole.starredStills;
          const ready = chosen.filter(isEditable).map((i) => i.path);
          return (
            <button disabled={!ready.length} onClick={() => void exportJpegs(ready)}>
              Export JPEGs of {chosen.length} {selected.length ? "selected" : "starred"}…
            </button>
          );
        })()}
        {whole.touched.length > 0 && (() => {
          const touched = whole.touched.filter(isEditable).map((i) => i.path);
          return <button disabled={!touched.length} onClick={() => void exportJpegs(touched)}>Export {whole.touched.length} touched up…</button>;
        })()}
      </p>
      <div class={`browse-main layout-${layout}`}>
        {layout !== "map" && (shown.length ? grid : <p class="muted">{items.length ? BROWSE_TEXTS.noMatch : BROWSE_TEXTS.noFiles}</p>)}
        {layout !== "pictures" && <div class="browse-map">{map}</div>}
        <Inspector item={shown[index]} index={index} total={shown.length} act={act} />
      </div>
    </section>
  );
}
