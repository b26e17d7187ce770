// Every file: each file of the job with its position, place, words and whether they're saved,
// filtered and paged, as a table or on the map, and the filtered list as a spreadsheet.
import { computed, signal } from "@preact/signals";
import { useEffect, useMemo, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { assetUrl, parentFolder, pathSeparator } from "../../client/paths";
import { errorText } from "../../client/errors";
import { listsName } from "../../delivery/exportClip";
import { cameraOffset, type ClockSetting } from "../../job/location/track";
import { shownPosition } from "../../job/location/model";
import { located, pinOf } from "../../job/location/state";
import { logUtc } from "../../job/location/time";
import type { NamedPlace } from "../../job/places/named";
import { protectedPosition, type PlaceGroup } from "../../job/places/sensitive";
import { world } from "../../job/places/step";
import { change, groups, jobPath, keywords, leaveOut, lists, name, state } from "../../job/store";
import { logActivity } from "../../shell/activity";
import { showSavedFile, showToast } from "../../shell/toast";
import { LocationMap } from "../map/LocationMap";
import { shortDay } from "../browse/items";
import type { MapDot } from "../../job/map/layers";
import {
  FILES_FILTERS, FILES_TEXTS, dotLabel, filesCsv, filterCounts, keywordsCell, pagerOf, shownRows, fileRows, type FileRow, type FilesFilter,
} from "./rows";
import "./files.css";

/** What the view keeps while the user visits other views (the overview's days set it too). */
export const filesView = {
  filter: signal<FilesFilter>("all"),
  search: signal(""),
  camera: signal(""),
  day: signal(""),
  page: signal(1),
  map: signal(false),
};

/** Sets the view to one day's files, or every day's ("" ), under a filter, from the first page (the overview's links). */
export function showFilesOf(day: string, filter: FilesFilter = "all"): void {
  filesView.day.value = day;
  filesView.filter.value = filter;
  filesView.search.value = "";
  filesView.camera.value = "";
  filesView.page.value = 1;
}

const groupPlaceOf = (p: string) => {
  const s = state.value;
  const key = s.photoPlace[p];
  return key ? (s.placeGroups[key] as PlaceGroup | undefined) : undefined;
};

export const filesList = computed(() => {
  const s = state.value;
  const l = located.value;
  const pins = pinOf.value;
  const groupOf = new Map(groups.value.flatMap((g) => g.files.map((f) => [f.path, g] as const)));
  return fileRows({
    all: lists.value.all, excluded: new Set(s.excluded), gpsSaved: new Set(s.gpsSaved), groupOf: (p) => groupOf.get(p),
    positionOf: (f) => shownPosition(f, pins, l), pinOf: (p) => pins.get(p), tags: keywords.value.tags, picks: s.picks,
    namedPlaces: s.namedPlaces as unknown as NamedPlace[], groupPlace: groupPlaceOf,
  });
});

/** Writes the filtered list (every page) beside the exports; answers the path written or null. */
export async function exportFilesList(rows: readonly FileRow[]): Promise<string | null> {
  const folder = state.value.exportDir.trim() || (jobPath.value ? parentFolder(jobPath.value) : "");
  if (!folder) {
    logActivity(FILES_TEXTS.noFolder, "warn");
    showToast(FILES_TEXTS.noFolder);
    return null;
  }
  const keyOf = new Map(groups.value.flatMap((g) => g.files.map((f) => [f.path, g.key] as const)));
  const w = world.value;
  const transcripts = keywords.value.transcripts as Record<string, { summary?: unknown } | undefined>;
  const text = filesCsv(rows, {
    utcOf: (f) => {
      const key = keyOf.get(f.path);
      const clock = key ? (state.value.clocks[key] as ClockSetting | undefined) : undefined;
      return logUtc(f, clock ? cameraOffset(clock) : null);
    },
    exportPosition: (f) => protectedPosition(f, w),
    groupPlace: groupPlaceOf,
    summaryOf: (p) => (typeof transcripts[p]?.summary === "string" ? (transcripts[p]!.summary as string) : ""),
  });
  const path = `${folder}${pathSeparator()}${listsName(name.value)} files.csv`;
  try {
    await commandClient.writeTextFile(path, text);
  } catch (e) {
    const msg = FILES_TEXTS.failed(typeof e === "string" ? e : errorText(e));
    logActivity(msg, "error");
    showToast(msg);
    return null;
  }
  logActivity(FILES_TEXTS.listed(rows.length, path));
  showSavedFile(path);
  void commandClient.revealInFinder(path).catch(() => {});
  return path;
}

const bringBack = (path: string) => change((s) => (s.excluded = s.excluded.filter((p) => p !== path)));

const five = (x: number) => x.toFixed(5);

function filesDots(rows: readonly FileRow[]): MapDot[] {
  const spot = (r: FileRow) => `${five(r.position!.lat)},${five(r.position!.lon)}`;
  const placed = rows.filter((r) => r.position);
  const at = new Map<string, number>();
  for (const r of placed) at.set(spot(r), (at.get(spot(r)) ?? 0) + 1);
  return placed.map((r) => ({
    path: r.path, lat: r.position!.lat, lon: r.position!.lon, colour: r.colour, inFile: !(r.pending && !r.clip),
    label: dotLabel(r, at.get(spot(r))! - 1),
  }));
}

function LargeFile({ row, close }: { row: FileRow; close: () => void }) {
  const preview = (keywords.value.previews[row.path] as { preview?: string } | undefined)?.preview;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);
  return (
    <div class="files-large" role="dialog" aria-label="Large view">
      <p><strong>{row.fileName}</strong> <button onClick={close}>Close</button></p>
      {preview ? <img src={assetUrl(preview)} alt={row.fileName} /> : <p class="muted">No preview</p>}
      {row.tag?.headline && <p>{row.tag.headline}</p>}
      {row.tag?.caption && <p>{row.tag.caption}</p>}
      {(row.tag?.keywords?.length ?? 0) > 0 && <ul class="chips">{row.tag!.keywords!.map((k) => <li key={k}>{k}</li>)}</ul>}
    </div>
  );
}

export function EveryFile() {
  const rows = filesList.value;
  const v = { filter: filesView.filter.value, search: filesView.search.value, camera: filesView.camera.value, day: filesView.day.value };
  const shown = useMemo(() => shownRows(rows, v), [rows, v.filter, v.search, v.camera, v.day]);
  const counts = useMemo(() => filterCounts(rows, v), [rows, v.search, v.camera, v.day]);
  const pager = pagerOf(shown.length, filesView.page.value);
  const pageRows = shown.slice(pager.first ? pager.first - 1 : 0, pager.last);
  const days = [...new Set(rows.map((r) => r.day).filter((d) => d))].sort();
  const [large, setLarge] = useState<FileRow | null>(null);
  const previews = keywords.value.previews as Record<string, { preview?: string } | undefined>;
  const set = <T,>(s: { value: T }, value: T) => {
    s.value = value;
    filesView.page.value = 1;
  };
  const goPage = (p: number) => (filesView.page.value = Math.min(Math.max(1, p), pager.pages));
  const l = located.value;
  const dots = filesView.map.value ? filesDots(shown) : [];
  const onDot = (path: string) => {
    const r = shown.find((x) => x.path === path);
    if (r?.tag) setLarge(r);
    else if (r) void commandClient.revealInFinder(r.path).catch(() => {});
  };

  return (
    <section class="every-file" aria-label={FILES_TEXTS.heading}>
      <h1>{FILES_TEXTS.heading}</h1>
      <p class="muted">{FILES_TEXTS.intro}</p>
      <div class="row files-bar">
        <input type="search" aria-label="Search" placeholder={FILES_TEXTS.search} value={v.search}
          onInput={(e) => set(filesView.search, e.currentTarget.value)} />
        <select aria-label="Camera" value={v.camera} onChange={(e) => set(filesView.camera, e.currentTarget.value)}>
          <option value="">All cameras</option>
          {groups.value.map((g) => <option key={g.key} value={g.key}>{g.label}</option>)}
        </select>
        <select aria-label="Day" value={v.day} onChange={(e) => set(filesView.day, e.currentTarget.value)}>
          <option value="">Every day</option>
          {days.map((d) => <option key={d} value={d}>{shortDay(d)}</option>)}
        </select>
        <div role="group" aria-label="Filter">
          {FILES_FILTERS.map(([f, label]) => (
            <button key={f} aria-pressed={v.filter === f} onClick={() => set(filesView.filter, f)}>{label} {counts[f]}</button>
          ))}
        </div>
        <button title={FILES_TEXTS.exportTitle} onClick={() => void exportFilesList(shown)}>{FILES_TEXTS.exportList}</button>
        <div role="group" aria-label="Show as">
          <button aria-pressed={!filesView.map.value} onClick={() => (filesView.map.value = false)}>Table</button>
          <button aria-pressed={filesView.map.value} onClick={() => (filesView.map.value = true)}>Map</button>
        </div>
      </div>
      {filesView.map.value ? (
        <div class="files-map">
          <LocationMap track={l.merged} lines={l.lines} gaps={l.gaps} dots={dots} pins={[]} selected={null} onSelect={onDot} />
          <p class="muted">{FILES_TEXTS.mapNote(dots.length, shown.length)}</p>
        </div>
      ) : shown.length === 0 ? (
        <p class="muted">{FILES_TEXTS.noMatch}</p>
      ) : (
        <>
          <table class="files-table">
            <thead>
              <tr><th></th><th>File</th><th>Taken</th><th>Position</th><th>Place</th><th>Keywords</th><th>Caption</th><th>Status</th><th></th></tr>
            </thead>
            <tbody>
              {pageRows.map((r) => (
                <tr key={r.path} title={r.path} onDblClick={() => r.tag && setLarge(r)} class={r.leftOut ? "left-out" : ""}>
                  <td>{previews[r.path]?.preview ? <img src={assetUrl(previews[r.path]!.preview!)} alt="" loading="lazy" /> : null}</td>
                  <td>{r.fileName}<br /><span class="muted">{r.camera}</span></td>
                  <td>{r.taken || "–"}</td>
                  <td class={r.positionState === "none" ? "warn" : r.pending ? "pending" : ""}>
                    {r.positionText}
                    {r.position && <><br /><span class="muted">{five(r.position.lat)}, {five(r.position.lon)}</span></>}
                  </td>
                  <td>{r.place || "–"}</td>
                  <td>{keywordsCell(r)}</td>
                  <td>{r.tag?.caption ? "✓" : "–"}</td>
                  <td>{r.status}</td>
                  <td>
                    {r.leftOut
                      ? <button onClick={() => bringBack(r.path)}>{FILES_TEXTS.bringBack}</button>
                      : <button title={FILES_TEXTS.leaveOutTitle} onClick={() => leaveOut([r.path])}>{FILES_TEXTS.leaveOut}</button>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {pager.pages > 1 && (
            <nav class="row files-pager" aria-label="Pages">
              <span>{pager.range}</span>
              <button disabled={pager.page === 1} onClick={() => goPage(1)}>«</button>
              <button disabled={pager.page === 1} onClick={() => goPage(pager.page - 1)}>Previous</button>
              <span>{pager.label}</span>
              <button disabled={pager.page === pager.pages} onClick={() => goPage(pager.page + 1)}>Next</button>
              <button disabled={pager.page === pager.pages} onClick={() => goPage(pager.pages)}>»</button>
            </nav>
          )}
          <p class="muted">{FILES_TEXTS.below}</p>
        </>
      )}
      {large && <LargeFile row={large} close={() => setLarge(null)} />}
    </section>
  );
}

