// Dragging on the Offload screen: a tile of the "Plugged in" shelf onto Sources or Destinations,
// and files or folders dropped from the system onto the window (the shell's drag-and-drop events,
// whose positions are in device pixels). Where a thing lands decides what it becomes.
import { signal } from "@preact/signals";
import { listen, transport } from "../../client/transport";
import type { DriveListEntry } from "../../client/answers/offload";
import { addDestination, addSource, findCards, warning } from "./store";
import { OFFLOAD_TEXTS as T } from "./texts";

export type Well = "sources" | "destinations";

/** What is being dragged right now: a shelf tile (with its ghost's place) or files from the system. */
export type Dragging =
  | { kind: "tile"; tile: DriveListEntry; x: number; y: number }
  | { kind: "files" };

export const dragging = signal<Dragging | null>(null);
/** The well under the pointer while something is dragged. */
export const overWell = signal<Well | null>(null);

/** A drag starts only after the pointer has moved this far, so a click stays a click. */
export const DRAG_THRESHOLD = 5;

/** Which well holds the point (page pixels), by the wells' rectangles; null outside both. */
export function wellAt(x: number, y: number, root: ParentNode = document): Well | null {
  for (const well of ["destinations", "sources"] as const) {
    const el = root.querySelector(`[data-well="${well}"]`);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return well;
  }
  return null;
}

/** The label a well shows while the tile (or the system's files, tile null) is over it. */
export function dropLabel(well: Well, tile: DriveListEntry | null): string {
  if (well === "sources") return tile && tile.looksLikeCard ? T.tileDropCard : T.tileDropDrive;
  return tile && tile.looksLikeCard ? T.destDropCard : T.destDropDrive;
}

/** A shelf tile dropped on a well: a card becomes a source (never a destination), a drive is searched for cards or copied onto. */
export function dropTile(tile: DriveListEntry, well: Well): void {
  if (well === "sources") {
    void (tile.looksLikeCard ? addSource(tile.path, "card") : findCards(tile.path));
    return;
  }
  if (tile.looksLikeCard) warning.value = T.cardOnDestinations(tile.name);
  else addDestination(tile.path);
}

/** Paths dropped from the system at a position in device pixels. */
export function dropPaths(paths: string[], x: number, y: number, ratio = window.devicePixelRatio || 1): void {
  const well = wellAt(x / ratio, y / ratio);
  for (const p of paths) {
    if (well === "destinations") addDestination(p);
    else void findCards(p);
  }
}

interface ShellDrag {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

const position = (p: ShellDrag, ratio: number) => ({
  x: (typeof p.position?.x === "number" ? p.position.x : -1) / ratio,
  y: (typeof p.position?.y === "number" ? p.position.y : -1) / ratio,
});

/** The shell's drag-and-drop events: the wells light up while files hover, and what is dropped is taken. */
export function listenForSystemDrops(): () => void {
  const stops = [
    listen("drag-enter", () => (dragging.value = { kind: "files" })),
    listen("drag-over", (payload) => {
      const ratio = window.devicePixelRatio || 1;
      const { x, y } = position((payload ?? {}) as ShellDrag, ratio);
      dragging.value = { kind: "files" };
      overWell.value = wellAt(x, y);
    }),
    listen("drag-leave", () => {
      dragging.value = null;
      overWell.value = null;
    }),
    listen("drag-drop", (payload) => {
      const p = (payload ?? {}) as ShellDrag;
      const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string" && x !== "") : [];
      dragging.value = null;
      overWell.value = null;
      const px = typeof p.position?.x === "number" ? p.position.x : -1;
      const py = typeof p.position?.y === "number" ? p.position.y : -1;
      if (paths.length) dropPaths(paths, px, py);
    }),
  ];
  // A browser gives a page the dropped file's name but never its place on disk: say so, and keep
  // the browser from leaving the screen to show the file.
  const hasFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes("Files");
  const over = (e: DragEvent) => {
    if (hasFiles(e)) e.preventDefault();
  };
  const drop = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    if (transport().kind !== "webkit") warning.value = T.browserDrop;
  };
  window.addEventListener("dragover", over);
  window.addEventListener("drop", drop);
  return () => {
    stops.forEach((s) => s());
    window.removeEventListener("dragover", over);
    window.removeEventListener("drop", drop);
    dragging.value = null;
    overWell.value = null;
  };
}

const NOT_A_HANDLE = "button, select, input, textarea, a, label";

/**
 * Starts following the pointer from a tile; the drag begins after DRAG_THRESHOLD pixels, shows
 * the ghost and lights the wells, and a release over a well drops the tile there.
 */
export function startTileDrag(e: PointerEvent, tile: DriveListEntry): void {
  if (e.button !== 0) return;
  if ((e.target as Element | null)?.closest?.(NOT_A_HANDLE)) return;
  const startX = e.clientX;
  const startY = e.clientY;
  const move = (m: PointerEvent) => {
    if (!dragging.value && Math.hypot(m.clientX - startX, m.clientY - startY) < DRAG_THRESHOLD) return;
    dragging.value = { kind: "tile", tile, x: m.clientX, y: m.clientY };
    overWell.value = wellAt(m.clientX, m.clientY);
  };
  const up = (u: PointerEvent) => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
    const was = dragging.value;
    const well = was?.kind === "tile" ? wellAt(u.clientX, u.clientY) : null;
    dragging.value = null;
    overWell.value = null;
    if (was?.kind === "tile" && well) dropTile(tile, well);
  };
  const cancel = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", cancel);
    dragging.value = null;
    overWell.value = null;
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", cancel);
}
