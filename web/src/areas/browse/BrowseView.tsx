// Browse & map: the job's pictures in a grid beside the map of where they were taken, and an
// inspector for the current one. A click on a picture shows it on the map; a click on a dot
// makes its picture current.
import { computed } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { assetUrl } from "../../client/paths";
import { groups, keywords, lists, state } from "../../job/store";
import { shownPosition } from "../../job/location/model";
import { located, pinOf } from "../../job/location/state";
import { LocationMap } from "../map/LocationMap";
import type { NamedPlace } from "../../job/places/named";
import type { PlaceGroup } from "../../job/places/sensitive";
import "./browse.css";
import { BROWSE_TEXTS, FILTER_LABELS, browseDots, browseItems, filterCount, shownItems, whereText, type BrowseItem, type Filter } from "./items";

export const browseList = computed(() => {
  const s = state.value;
  const l = located.value;
  const pins = pinOf.value;
  const kw = keywords.value;
  const groupOf = new Map(groups.value.flatMap((g) => g.files.map((f) => [f.path, g] as const)));
  return browseItems({
    all: lists.value.all, excluded: new Set(s.excluded), groupOf: (p) => groupOf.get(p),
    positionOf: (f) => shownPosition(f, pins, l), tags: kw.tags, previews: kw.previews, picks: s.picks, touchUps: {},
    transcripts: kw.transcripts, namedPlaces: s.namedPlaces as unknown as NamedPlace[],
    groupPlace: (p) => {
      const key = s.photoPlace[p];
      return key ? (s.placeGroups[key] as PlaceGroup | undefined) : undefined;
    },
  });
});

type Layout = "both" | "pictures" | "map";

const shortDay = (day: string) => {
  const d = new Date(`${day.replace(/:/g, "-")}T12:00:00Z`);
  return Number.isNaN(d.getTime()) ? day : d.toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short", timeZone: "UTC" });
};

function Inspector({ item, index, total }: { item: BrowseItem | undefined; index: number; total: number }) {
  if (!item) return <aside class="browse-inspector"><p class="muted">{BROWSE_TEXTS.nothing}</p></aside>;
  return (
    <aside class="browse-inspector" aria-label="Inspector">
      {item.picture ? <img src={assetUrl(item.picture)} alt={item.fileName} /> : <div class="no-picture">{item.clip ? "Clip" : "No preview"}</div>}
      <p><strong>{item.fileName}</strong> <span class="muted">{index + 1} of {total}</span></p>
      {!item.clip && <p aria-label="Stars">{"★".repeat(item.stars) || "No stars"}</p>}
      {item.leftOut && <p class="muted">discarded</p>}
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
  const days = [...new Set(items.map((i) => i.day).filter((d) => d))].sort();
  const cameras = groups.value;
  const hasBoth = items.some((i) => i.clip) && items.some((i) => !i.clip);
  const counted = new Set<Filter>(["all", "starred", "touched", "noPosition"]);
  const filters = FILTER_LABELS.filter(([f]) => (f === "touched" ? items.some((i) => i.touchedUp) : f === "stills" || f === "video" ? hasBoth : true));
  const index = shown.findIndex((i) => i.path === current);
  // Right and Left step through the shown pictures while no text field or list has the focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || (e.key !== "ArrowRight" && e.key !== "ArrowLeft") || !shown.length) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && (/^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable || el.getAttribute("role") === "listbox")) return;
      const at = shown.findIndex((i) => i.path === current);
      const next = e.key === "ArrowRight" ? Math.min(shown.length - 1, at + 1) : Math.max(0, at < 0 ? 0 : at - 1);
      setCurrent(shown[next].path);
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown, current]);
  const l = located.value;

  const grid = (
    <div class="browse-grid" role="group" aria-label="Pictures" style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${size}px, 1fr))` }}>
      {shown.map((i) => (
        <button key={i.path} class={`browse-cell${i.path === current ? " current" : ""}${i.leftOut ? " left-out" : ""}`} title={i.path}
          onClick={() => setCurrent(i.path)}>
          {i.picture ? <img src={assetUrl(i.picture)} alt="" loading="lazy" /> : <span class="no-picture">{i.clip ? "Clip" : "No preview"}</span>}
          <span class="name">{i.fileName}</span>
          <span class="marks">{i.clip ? "▶" : ""}{i.touchedUp ? "✎" : ""}{i.position ? "" : "⌀"}{"★".repeat(i.stars)}</span>
        </button>
      ))}
    </div>
  );
  const map = dots.length
    ? <LocationMap track={l.merged} lines={l.lines} gaps={l.gaps} dots={dots} pins={[]} selected={current} onSelect={(p) => setCurrent(p)} />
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
              {label}{counted.has(f) ? ` ${filterCount(searched, f)}` : ""}
            </button>
          ))}
        </div>
        {days.length > 1 && (
          <select aria-label="Day" value={day} onChange={(e) => setDay(e.currentTarget.value)}>
            <option value="">Every day</option>
            {days.map((d) => <option key={d} value={d}>{shortDay(d)}</option>)}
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
      <p class="muted">{shown.length} shown</p>
      <div class={`browse-main layout-${layout}`}>
        {layout !== "map" && (shown.length ? grid : <p class="muted">{items.length ? BROWSE_TEXTS.noMatch : BROWSE_TEXTS.noFiles}</p>)}
        {layout !== "pictures" && <div class="browse-map">{map}</div>}
        <Inspector item={shown[index]} index={index} total={shown.length} />
      </div>
    </section>
  );
}
