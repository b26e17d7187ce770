// "Pick selects": the full-screen picker over the job's stills. Stars, accept and discard with
// undo, 100 % checks at the camera's focus point from the full-size picture, bursts side by side
// with the sharpest frame marked, the histogram and the exposure line.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { assetUrl } from "../../client/paths";
import { words } from "../../client/platform";
import { askInPage, pageQuestion } from "../../job/write/question";
import { openTrashFromPicks, pickedForTrash, trashAsk, TRASH_TEXTS } from "../../job/write/trash";
import {
  burstCaption, exposureLine, focusBox, histogram, sharpness, turnedFocus, uprightStyle, uprightTurn, zoomIn, zoomOut, zoomWheel, type Zoom,
} from "../../job/picking/frames";
import { fillFacts, fullSizeOf, pageTurnOf, pickerFacts, stopFillingFacts } from "../../job/picking/fullSize";
import { accepted, applyMarks, discarded, markOf, starred, undoMarks, unmarked, type Mark } from "../../job/picking/marks";
import { keepOnlyStarred, picks, SAVE_STARS_TEXTS, saveStars, starFilesToSave, starsToSave } from "../../job/picking/saveStars";
import { keywords, state } from "../../job/store";
import { busyTask } from "../../shell/activity";
import {
  burstOf, pickCounts, pickerFeedback, pickerKeysOpen, pickerOpen, pickerOptions, pickerPath, pickerSelection, pickerShow, pickerView, pickerZoom,
  sharpScores, shownFrames, SHOW_LABELS, type PickerView,
} from "./model";
import "./picker.css";

export const PICKER_KEYS: [string, string][] = [
  ["← → J K", "Previous / next frame (↑ ↓ a row in the grid)"],
  ["[ ]", "Previous / next burst"],
  ["N", "Next unrated frame"],
  ["1–5 0", "Stars; 0 clears. In the grid they go on every selected frame"],
  ["P A Enter", "Accept: keeps the frame and gives it the accept stars (set in the bar) unless it already has stars; next frame"],
  ["X Backspace Delete", "Discard (left out of the job, never deleted); again to bring back"],
  ["U", "Unmark: no stars, not discarded"],
  ["F Tab", "Full screen: just the picture; Tab hides or shows the bar along the bottom; Esc leaves"],
  ["Z Space", "100% at the focus point, and back (Shift+Z 200%). Click any spot to see it at 100%; pinch or + − to zoom"],
  ["C B G E", "Compare with next · whole burst side by side · grid · one frame"],
  ["O I H", "Focus point · exposure line · histogram"],
  ["Ctrl+Z", "Undo stars and rejects"],
  ["Grid", "Shift-click a run, Ctrl-click to add, Ctrl+A all; double-click or E to open"],
  ["Esc", "Out of zoom, then back to one frame, then done"],
];

export const PICKER_KEYS_NOTE =
  'Zoom stays where it is as you move between frames (switch off "Keep zoom when moving"), so you can step through a burst checking the same spot. Stars stay in the job until you save them into the files.';

const fileName = (p: string) => p.split(/[\\/]/).pop() ?? p;

/** Decodes off the main thread where the browser can; a page without `decode` gets no picture. */
const decodeImg = (img: HTMLImageElement): Promise<void> =>
  typeof img.decode === "function" ? img.decode() : Promise.reject(new Error("no decoder"));

/**
 * The full-size pictures decoded ahead, by path: no more than four, and no more pixels than two
 * frames of 100 MP, the one shown and the next (a 100 MP frame decoded is 400 MB). A picture on
 * screen is never the one let go: its <img> holds the same decode, so letting go of it here frees
 * nothing and another frame's goes with it. Keeping the two newest regardless took
 * the renderer to 1.46 GiB stepping at 100 % through 100 MP frames.
 */
const decoded = new Map<string, HTMLImageElement>();
const DECODED_PIXELS = 210_000_000;
let shownPath: string | null = null;
/** Paths with a frame on screen, each with how many. */
const onScreen = new Map<string, number>();
function showing(path: string): () => void {
  onScreen.set(path, (onScreen.get(path) ?? 0) + 1);
  return () => {
    const n = (onScreen.get(path) ?? 1) - 1;
    if (n > 0) onScreen.set(path, n);
    else onScreen.delete(path);
  };
}
const pixelsOf = (img: HTMLImageElement) => img.naturalWidth * img.naturalHeight;
function keepDecodedWithin(): void {
  // A picture still decoding counts as large as the largest one known: its pixels arrive before
  // its size is known to the page, and another frame's must go first.
  let largest = 0;
  for (const img of decoded.values()) largest = Math.max(largest, pixelsOf(img));
  const weight = (img: HTMLImageElement) => pixelsOf(img) || largest;
  let pixels = 0;
  for (const img of decoded.values()) pixels += weight(img);
  for (const [path, img] of [...decoded]) {
    if (decoded.size <= 4 && pixels <= DECODED_PIXELS) break;
    if (onScreen.has(path)) continue;
    pixels -= weight(img);
    decoded.delete(path);
    letGo(img);
  }
}
/** Zoomed in, the decodes kept for the fitted view go, but for `kept`'s. */
function letGoDecoded(kept: string): void {
  for (const [path, img] of [...decoded]) {
    if (path === kept || onScreen.has(path)) continue;
    decoded.delete(path);
    letGo(img);
  }
}
/** Its decoded pixels go now, not whenever the collector next finds the element. */
const letGo = (img: HTMLImageElement) => img.removeAttribute("src");
/** Whether a frame of this picture's size still fits beside the shown one and the next. */
const roomBehind = () => {
  const shown = shownPath ? decoded.get(shownPath) : undefined;
  return !shown || !shown.naturalWidth || pixelsOf(shown) * 3 <= DECODED_PIXELS;
};
/**
 * The picture's size without decoding it: zoomed in, the shown <img> decodes it for the screen
 * and a second decode of 400 MB for a 100 MP frame would only tell its size.
 */
function sizeOnly(url: string): Promise<{ naturalWidth: number; naturalHeight: number } | null> {
  return new Promise((done) => {
    const img = new Image();
    img.onload = () => {
      done({ naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight });
      letGo(img);
    };
    img.onerror = () => done(null);
    img.src = url;
  });
}
function decodeAhead(path: string, url: string): Promise<HTMLImageElement | null> {
  const had = decoded.get(path);
  if (had) return Promise.resolve(had);
  const img = new Image();
  img.src = url;
  decoded.set(path, img);
  keepDecodedWithin();
  return decodeImg(img).then(() => (keepDecodedWithin(), decoded.get(path) === img ? img : null), () => null);
}

/** Scores a burst frame on its full-size picture: the square at the focus point. */
async function scoreFrame(path: string, img: HTMLImageElement): Promise<void> {
  if (sharpScores.value.has(path)) return;
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  const side = Math.min(512, w, h);
  if (side < 3) return;
  const f = pickerFacts.value.get(path)?.focus;
  const [fx, fy] = f ? [f[0] + f[2] / 2, f[1] + f[3] / 2] : [0.5, 0.5];
  const sx = Math.min(Math.max(0, Math.round(fx * w - side / 2)), w - side);
  const sy = Math.min(Math.max(0, Math.round(fy * h - side / 2)), h - side);
  const c = document.createElement("canvas");
  c.width = side;
  c.height = side;
  const ctx = c.getContext("2d", { willReadFrequently: true });
  if (!ctx) return;
  ctx.drawImage(img, sx, sy, side, side, 0, 0, side, side);
  const px = ctx.getImageData(0, 0, side, side).data;
  sharpScores.value = new Map(sharpScores.value).set(path, sharpness(px, side, side, null));
}

function useFullSize(path: string | null): string | null {
  const [full, setFull] = useState<{ path: string; url: string | null } | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    void fullSizeOf(path).then((p) => live && setFull({ path, url: p ? assetUrl(p) : null }));
    return () => void (live = false);
  }, [path]);
  return full && full.path === path ? full.url : null;
}

function Histogram({ src }: { src: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [warn, setWarn] = useState<string[]>([]);
  useEffect(() => {
    const img = new Image();
    img.src = src;
    let live = true;
    void decodeImg(img).then(() => {
      if (!live || !canvas.current) return;
      const w = 400;
      const h = Math.max(1, Math.round((img.naturalHeight / Math.max(1, img.naturalWidth)) * w));
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const ctx = c.getContext("2d", { willReadFrequently: true });
      if (!ctx) return;
      ctx.drawImage(img, 0, 0, w, h);
      const hist = histogram(ctx.getImageData(0, 0, w, h).data);
      setWarn(hist.warnings);
      const out = canvas.current.getContext("2d");
      if (!out) return;
      out.clearRect(0, 0, 256, 80);
      const colours: [keyof typeof hist.bars, string][] = [["r", "rgba(255,0,0,0.5)"], ["g", "rgba(0,200,0,0.5)"], ["b", "rgba(0,0,255,0.5)"], ["l", "rgba(255,255,255,0.7)"]];
      for (const [k, colour] of colours) {
        out.fillStyle = colour;
        hist.bars[k].forEach((v, i) => out.fillRect(i, 80 - v * 80, 1, v * 80));
      }
    }, () => {});
    return () => void (live = false);
  }, [src]);
  return (
    <div class="picker-histogram" aria-label="Histogram">
      <canvas ref={canvas} width={256} height={80} />
      {warn.map((w) => <span key={w} class="warn">{w}</span>)}
    </div>
  );
}

function caption(path: string): string[] {
  const lines = [fileName(path)];
  const run = burstOf.value.get(path);
  if (run) lines.push(burstCaption(run.indexOf(path), run.map((p) => sharpScores.value.get(p) ?? null)));
  const facts = pickerFacts.value.get(path);
  if (pickerOptions.value.exposure && facts) lines.push(exposureLine(facts));
  const m = markOf(path);
  lines.push(m.discarded ? "rejected" : m.stars ? "★".repeat(m.stars) : "no stars");
  return lines;
}

const stateText = (m: Mark) => (m.discarded ? "✕ Discarded" : m.stars ? `✓ ${"★".repeat(m.stars)}` : "Not marked");

/** One frame with its zoom; the preview shows until the full-size picture is there. */
function Frame({ path, main }: { path: string; main: boolean }) {
  const full = useFullSize(path);
  const preview = (keywords.value.previews[path] as { preview?: string } | undefined)?.preview;
  const box = useRef<HTMLDivElement>(null);
  const shownImg = useRef<HTMLImageElement>(null);
  // The element outlives the frame until the collector finds it, and with it its decode.
  useEffect(() => {
    const hidden = showing(path);
    return () => {
      hidden();
      if (shownImg.current) letGo(shownImg.current);
    };
  }, [path]);
  const drag = useRef<{ x: number; y: number; nx: number; ny: number; moved: boolean } | null>(null);
  // `w` × `h` as shown (upright); `rawW` × `rawH` as stored.
  const [natural, setNatural] = useState<{ path: string; w: number; h: number; rawW: number; rawH: number } | null>(null);
  const zoom = pickerZoom.value;
  const facts = pickerFacts.value.get(path);
  const turn = full ? pageTurnOf(path) : 1;
  // A picture the page turns itself waits, hidden, for its size; shown unturned it would jump.
  const waiting = turn !== 1 && natural?.path !== path;
  const previewUrl = preview ? assetUrl(preview) : null;
  const src = full && !(waiting && previewUrl) ? full : previewUrl;
  const zoomedIn = main && zoom.z !== "fit";
  useEffect(() => {
    if (!full) return;
    void (zoomedIn ? sizeOnly(full) : decodeAhead(path, full)).then((img) => {
      if (!img) return;
      const swap = uprightTurn(pageTurnOf(path)).swap;
      const [rawW, rawH] = [img.naturalWidth, img.naturalHeight];
      setNatural({ path, w: swap ? rawH : rawW, h: swap ? rawW : rawH, rawW, rawH });
      if (burstOf.value.has(path) && img instanceof HTMLImageElement) void scoreFrame(path, img);
    });
  }, [full, path, zoomedIn]);
  const rect = box.current?.getBoundingClientRect();
  const bw = rect?.width ?? 0;
  const bh = rect?.height ?? 0;
  const turned = turn !== 1 && natural && natural.path === path ? natural : null;
  // A turned picture is placed by hand, so its fit never enlarges, as max-width keeps the others.
  const fitScale = turned
    ? Math.min(1, bw ? Math.min(bw / turned.w, bh / turned.h) : 1)
    : natural && rect && rect.width ? Math.min(rect.width / natural.w, rect.height / natural.h) : 1;
  const zoomed = main && zoom.z !== "fit" && natural;
  const z = zoom.z as number;
  // Zoomed in, the <img> is only as large as the view and shows its part of the picture: laid out
  // at full size, a 100 MP picture kept Chromium rastering tiles out of sight, each pass decoding
  // it again (400 MB more for a moment, again and again).
  const plainZoom = zoomed && bw && bh
    ? {
      width: `${bw / z}px`, height: `${bh / z}px`, maxWidth: "none", maxHeight: "none", objectFit: "none",
      objectPosition: `${bw / (2 * z) - zoom.nx * natural!.w}px ${bh / (2 * z) - zoom.ny * natural!.h}px`,
      transform: `scale(${z})`, transformOrigin: "0 0",
    }
    : undefined;
  const style = turned
    ? zoomed
      ? uprightStyle(turn, turned.rawW, turned.rawH, bw / 2 - zoom.nx * turned.w * z, bh / 2 - zoom.ny * turned.h * z, z)
      : uprightStyle(turn, turned.rawW, turned.rawH, (bw - turned.w * fitScale) / 2, (bh - turned.h * fitScale) / 2, fitScale)
    : waiting && src === full ? { visibility: "hidden" } : plainZoom;
  const onDown = (e: PointerEvent) => {
    if (!main) return;
    drag.current = { x: e.clientX, y: e.clientY, nx: zoom.nx, ny: zoom.ny, moved: false };
  };
  const onMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || !zoomed) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) d.moved = true;
    if (d.moved) {
      const z = zoom.z as number;
      pickerZoom.value = { z, nx: clamp(d.nx - dx / (natural!.w * z)), ny: clamp(d.ny - dy / (natural!.h * z)) };
    }
  };
  const onUp = (e: PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    if (!main || !d || d.moved) return;
    // A click at fit shows that spot at 100 %; a click when zoomed goes back to fit.
    if (zoom.z !== "fit") pickerZoom.value = { ...zoom, z: "fit" };
    else if (rect && natural) {
      const shownW = natural.w * fitScale;
      const shownH = natural.h * fitScale;
      const nx = clamp((e.clientX - rect.left - (rect.width - shownW) / 2) / shownW);
      const ny = clamp((e.clientY - rect.top - (rect.height - shownH) / 2) / shownH);
      pickerZoom.value = { z: 1, nx, ny };
    }
  };
  const onWheel = (e: WheelEvent) => {
    if (!main) return;
    if (e.ctrlKey) {
      e.preventDefault();
      pickerZoom.value = { ...zoom, z: zoomWheel(zoom.z, e.deltaY, fitScale) };
    } else if (zoomed) {
      e.preventDefault();
      const z = zoom.z as number;
      pickerZoom.value = { z, nx: clamp(zoom.nx + e.deltaX / (natural!.w * z)), ny: clamp(zoom.ny + e.deltaY / (natural!.h * z)) };
    }
  };
  const m = markOf(path);
  const fb = facts?.focus ? focusBox(uprightBox(facts.focus, facts.orientation)) : null;
  return (
    <figure class={`picker-frame${main ? " main" : ""}${m.discarded ? " rejected" : ""}`}>
      <div class={`picker-picture${zoomed ? " zoomed" : ""}`} ref={box} onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onWheel={onWheel}>
        {src ? <img ref={shownImg} src={src} alt={fileName(path)} style={style} draggable={false} /> : <span class="muted">No preview</span>}
        {pickerOptions.value.focus && fb && !zoomed && (
          <span class="picker-focus" aria-label="Focus point"
            style={{ left: `${fb[0] * 100}%`, top: `${fb[1] * 100}%`, width: `${fb[2] * 100}%`, height: `${fb[3] * 100}%` }} />
        )}
        {main && zoom.z !== "fit" && !full && <span class="picker-loading">{Math.round((zoom.z as number) * 100)}% · loading full size…</span>}
      </div>
      <figcaption>
        {caption(path).map((l, i) => <span key={i}>{l}</span>)}
        <strong>{stateText(m)}</strong>
      </figcaption>
      {main && pickerOptions.value.histogram && preview && <Histogram src={assetUrl(preview)} />}
    </figure>
  );
}

const clamp = (v: number) => Math.min(1, Math.max(0, v));

/** The focus rectangle (sensor fractions) on the upright picture every road shows. */
function uprightBox(f: [number, number, number, number], orientation: number): [number, number, number, number] {
  const [ax, ay] = turnedFocus(f[0], f[1], orientation);
  const [bx, by] = turnedFocus(f[0] + f[2], f[1] + f[3], orientation);
  return [Math.min(ax, bx), Math.min(ay, by), Math.abs(bx - ax), Math.abs(by - ay)];
}

function marksOf(paths: readonly string[]): Mark[] {
  const ex = new Set(state.value.excluded);
  return paths.map((p) => markOf(p, ex));
}

/** Closes the picker; with unsaved stars asks first. */
/** Questions and the Trash dialog live outside the picker: full screen would hide them. */
const leaveFullScreen = () => (document.fullscreenElement ? document.exitFullscreen().catch(() => {}) : Promise.resolve());

export async function closePicker(): Promise<void> {
  const unsaved = starsToSave.value.length;
  if (unsaved) {
    await leaveFullScreen();
    const answer = await askInPage(SAVE_STARS_TEXTS.closeAsk, [SAVE_STARS_TEXTS.closeDetail(unsaved)],
      [SAVE_STARS_TEXTS.saveAndClose, SAVE_STARS_TEXTS.closeLater, SAVE_STARS_TEXTS.keepPicking]);
    if (answer === SAVE_STARS_TEXTS.saveAndClose) await saveStars();
    else if (answer !== SAVE_STARS_TEXTS.closeLater) return;
  }
  stopFillingFacts();
  pickerOpen.value = false;
  if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
}

/** `openPicker` (start?): on the frame named, else the first. */
export function openPicker(start?: string): void {
  const list = picks.value;
  const at = Math.max(0, start ? list.findIndex((f) => f.path === start) : 0);
  pickerPath.value = list[at]?.path ?? null;
  pickerView.value = "one";
  pickerSelection.value = [];
  pickerZoom.value = { z: "fit", nx: 0.5, ny: 0.5 };
  pickerOpen.value = true;
  void fillFacts(list.map((f) => f.path), at);
}

export function Picker() {
  const root = useRef<HTMLDivElement>(null);
  const [barHidden, setBarHidden] = useState(false);
  const shown = shownFrames.value;
  const current = pickerPath.value;
  const index = shown.findIndex((f) => f.path === current);
  const at = index < 0 ? 0 : index;
  const path = shown[at]?.path ?? null;
  const view = pickerView.value;
  const opts = pickerOptions.value;
  const sel = pickerSelection.value;
  const counts = pickCounts.value;
  const unsaved = starsToSave.value.length;
  const busy = busyTask.value !== null;
  const bin = words().bin;
  const { unstarred, discarded: rejectedFrames } = pickedForTrash();
  const [cols, setCols] = useState(5);
  const gridRef = useRef<HTMLDivElement>(null);

  const zoomedIn = pickerZoom.value.z !== "fit";

  // Keep the current frame a shown one, and load the full-size pictures around it.
  useEffect(() => {
    if (path && path !== current) pickerPath.value = path;
    shownPath = path;
    if (at >= 0 && shown.length) {
      for (const i of [at + 1, at + 2, at - 1]) {
        const f = shown[(i + shown.length) % shown.length];
        if (!f) continue;
        void fullSizeOf(f.path).then((p) => {
          // The frame behind only while three such pictures fit: the next one comes first.
          if (!p) return;
          // Zoomed in, only the next frame is decoded ahead: with the shown one, two full decodes.
          if (zoomedIn && i === at + 1) {
            letGoDecoded(f.path);
            void decodeAhead(f.path, assetUrl(p));
          } else if (!zoomedIn && (i === at + 1 || (i === at - 1 && roomBehind()))) void decodeAhead(f.path, assetUrl(p));
        });
      }
    }
  }, [path, at, shown, zoomedIn]);

  useEffect(() => {
    const g = gridRef.current;
    if (!g) return;
    const c = getComputedStyle(g).gridTemplateColumns.split(" ").filter((x) => x).length;
    if (c && c !== cols) setCols(c);
  });

  const move = (to: number, keepSel = false) => {
    if (!shown.length) return;
    const i = Math.min(shown.length - 1, Math.max(0, to));
    pickerPath.value = shown[i].path;
    if (!keepSel) pickerSelection.value = [];
    if (!opts.keepZoom) pickerZoom.value = { z: "fit", nx: 0.5, ny: 0.5 };
  };
  const say = (t: string) => (pickerFeedback.value = t);
  const targets = () => (view === "grid" && sel.length ? sel : path ? [path] : []);

  const mark = (kind: "stars" | "discard" | "accept" | "unmark", n = 0) => {
    const ts = targets();
    if (!ts.length) return;
    const single = ts.length === 1 && view !== "grid";
    const m = marksOf(ts);
    if (kind === "stars") {
      const r = starred(m, n);
      applyMarks(r.next);
      say(r.text);
      if (single && n > 0 && opts.nextAfterRating && pickerShow.value !== "unrated") move(at + 1);
    } else if (kind === "discard") {
      const r = discarded(m);
      applyMarks(r.next);
      say(r.text);
      if (single && pickerShow.value === "all") move(at + 1);
    } else if (kind === "accept") {
      const r = accepted(m, opts.accept);
      applyMarks(r.next);
      say(r.text);
      if (single) move(at + 1);
    } else {
      const r = unmarked(m);
      applyMarks(r.next);
      say(r.text);
    }
  };

  const zoomTo = (z: Zoom) => {
    const f = path ? pickerFacts.value.get(path) : null;
    const c = f?.focus ? turnedFocus(f.focus[0] + f.focus[2] / 2, f.focus[1] + f.focus[3] / 2, f.orientation) : [0.5, 0.5];
    pickerZoom.value = { z, nx: c[0], ny: c[1] };
  };

  const fullScreen = () => {
    const el = root.current;
    if (!el) return;
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void el.requestFullscreen?.().catch(() => {});
  };

  const burstStep = (dir: 1 | -1) => {
    const runs = [...new Set(shown.map((f) => burstOf.value.get(f.path)).filter((r): r is string[] => !!r))];
    const mine = path ? burstOf.value.get(path) : undefined;
    const i = mine ? runs.indexOf(mine) : -1;
    const next = dir > 0 ? runs.find((r) => shown.findIndex((f) => f.path === r[0]) > at) : [...runs].reverse().find((r, k) => (i >= 0 ? runs.length - 1 - k < i : shown.findIndex((f) => f.path === r[0]) < at));
    if (next) move(shown.findIndex((f) => f.path === next[0]));
  };

  const escape = () => {
    if (pickerKeysOpen.value) return void (pickerKeysOpen.value = false);
    if (pickerZoom.value.z !== "fit") return void (pickerZoom.value = { ...pickerZoom.value, z: "fit" });
    if (document.fullscreenElement) return void document.exitFullscreen().catch(() => {});
    if (view === "grid" && sel.length) return void (pickerSelection.value = []);
    if (view !== "one") return void (pickerView.value = "one");
    void closePicker();
  };

  // Bound again after every render, before the browser hands on the next key: an effect bound
  // after paint left a window in which a key fast on the heels of a mark acted on the frame
  // before (its stale path and position).
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (trashAsk.value || pageQuestion.value) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) && e.key !== "Escape") return;
      const k = e.key;
      let handled = true;
      if ((e.ctrlKey || e.metaKey) && (k === "z" || k === "Z")) say(undoMarks() ?? "Nothing to undo");
      else if ((e.ctrlKey || e.metaKey) && (k === "a" || k === "A")) {
        if (view === "grid") pickerSelection.value = shown.map((f) => f.path);
      } else if (e.ctrlKey || e.metaKey || e.altKey) handled = false;
      else if (k === "ArrowRight" || k === "j" || k === "J" || k === "k" || k === "K" || k === "ArrowLeft") {
        const d = k === "ArrowRight" || k === "k" || k === "K" ? 1 : -1;
        if (e.shiftKey && view === "grid" && path) {
          const to = shown[Math.min(shown.length - 1, Math.max(0, at + d))]?.path;
          if (to) pickerSelection.value = [...new Set([...(sel.length ? sel : [path]), to])];
          move(at + d, true);
        } else move(at + d);
      } else if ((k === "ArrowDown" || k === "ArrowUp") && view === "grid") move(at + (k === "ArrowDown" ? cols : -cols));
      else if (k === "Home") move(0);
      else if (k === "End") move(shown.length - 1);
      else if (k === "n" || k === "N") {
        const ex = new Set(state.value.excluded);
        const i = shown.findIndex((f, j) => j > at && !ex.has(f.path) && markOf(f.path, ex).stars === 0);
        if (i < 0) say("No unrated frames after this one");
        else move(i);
      } else if (k === "[" || k === "]") burstStep(k === "]" ? 1 : -1);
      else if (/^[0-5]$/.test(k)) mark("stars", Number(k));
      else if (k === "x" || k === "X" || k === "Backspace" || k === "Delete") mark("discard");
      else if (k === "p" || k === "P" || k === "a" || k === "A" || (k === "Enter" && view !== "grid")) mark("accept");
      else if (k === "Enter" && view === "grid") pickerView.value = "one";
      else if (k === "u" || k === "U") mark("unmark");
      else if (k === "f" || k === "F") fullScreen();
      else if (k === "Tab") setBarHidden(!barHidden);
      else if (k === "z" || k === "Z" || k === " ") zoomTo(pickerZoom.value.z !== "fit" ? "fit" : e.shiftKey ? 2 : 1);
      else if (k === "+" || k === "=") {
        if (pickerZoom.value.z === "fit") zoomTo(0.5);
        else pickerZoom.value = { ...pickerZoom.value, z: zoomIn(pickerZoom.value.z) };
      } else if (k === "-" || k === "−") pickerZoom.value = { ...pickerZoom.value, z: zoomOut(pickerZoom.value.z) };
      else if (k === "o" || k === "O") pickerOptions.value = { ...opts, focus: !opts.focus };
      else if (k === "i" || k === "I") pickerOptions.value = { ...opts, exposure: !opts.exposure };
      else if (k === "h" || k === "H") pickerOptions.value = { ...opts, histogram: !opts.histogram };
      else if (k === "g" || k === "G") pickerView.value = "grid";
      else if (k === "e" || k === "E") pickerView.value = "one";
      else if (k === "c" || k === "C") pickerView.value = "compare";
      else if (k === "b" || k === "B") {
        if (path && burstOf.value.has(path)) pickerView.value = "burst";
        else say("This frame isn't part of a burst");
      } else if (k === "?") pickerKeysOpen.value = !pickerKeysOpen.value;
      else if (k === "Escape") escape();
      else handled = false;
      if (handled) {
        e.preventDefault();
        // The frame listens on the window too: its Escape and shortcuts must not act behind the picker.
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  // The bar hides itself 2.2 s after the mouse stops in full screen.
  useEffect(() => {
    let t: ReturnType<typeof setTimeout> | undefined;
    const onMove = () => {
      if (!document.fullscreenElement) return;
      setBarHidden(false);
      clearTimeout(t);
      t = setTimeout(() => setBarHidden(true), 2200);
    };
    window.addEventListener("mousemove", onMove);
    return () => {
      clearTimeout(t);
      window.removeEventListener("mousemove", onMove);
    };
  }, []);

  const onGridClick = (e: MouseEvent, p: string) => {
    if (e.shiftKey && path) {
      const a = shown.findIndex((f) => f.path === path);
      const b = shown.findIndex((f) => f.path === p);
      const [from, to] = a < b ? [a, b] : [b, a];
      pickerSelection.value = shown.slice(from, to + 1).map((f) => f.path);
    } else if (e.ctrlKey || e.metaKey) pickerSelection.value = sel.includes(p) ? sel.filter((x) => x !== p) : [...sel, p];
    else {
      pickerSelection.value = [p];
      pickerPath.value = p;
    }
  };

  const frames = (): string[] => {
    if (!path) return [];
    if (view === "compare") return [path, shown[at + 1]?.path].filter((p): p is string => !!p);
    if (view === "burst") {
      const run = burstOf.value.get(path) ?? [path];
      const i = run.indexOf(path);
      const from = Math.max(0, Math.min(i - 3, run.length - 8));
      return run.slice(from, from + 8);
    }
    return [path];
  };

  const views: [PickerView, string, string][] = [["one", "One", "E"], ["compare", "Compare", "C"], ["burst", "Burst", "B"], ["grid", "Grid", "G"]];
  return (
    <div class="overlay picker" role="dialog" aria-label="Pick selects" ref={root}>
      <div class="picker-main">
        {!shown.length ? (
          <p class="muted">No frames match this filter.</p>
        ) : view === "grid" ? (
          <div class="picker-grid" ref={gridRef}>
            {shown.map((f) => {
              const m = markOf(f.path);
              const pv = (keywords.value.previews[f.path] as { preview?: string } | undefined)?.preview;
              return (
                <button key={f.path} class={`picker-cell${f.path === path ? " current" : ""}${sel.includes(f.path) ? " selected" : ""}${m.discarded ? " rejected" : ""}`}
                  onClick={(e) => onGridClick(e, f.path)} onDblClick={() => { pickerPath.value = f.path; pickerView.value = "one"; }}>
                  {pv ? <img src={assetUrl(pv)} alt="" loading="lazy" /> : <span class="muted">No preview</span>}
                  <span>{f.fileName}</span>
                  <span>{m.discarded ? "✕" : "★".repeat(m.stars)}</span>
                </button>
              );
            })}
          </div>
        ) : (
          <div class={`picker-frames n${frames().length}`}>
            {frames().map((p) => <Frame key={p} path={p} main={p === path && view === "one"} />)}
          </div>
        )}
        {view !== "grid" && shown.length > 0 && (
          <div class="picker-strip" aria-label="Filmstrip">
            {shown.slice(Math.max(0, at - 6), at + 7).map((f) => {
              const pv = (keywords.value.previews[f.path] as { preview?: string } | undefined)?.preview;
              return (
                <button key={f.path} class={f.path === path ? "current" : ""} onClick={() => move(shown.indexOf(f))} title={f.fileName}>
                  {pv ? <img src={assetUrl(pv)} alt="" /> : f.fileName}
                </button>
              );
            })}
          </div>
        )}
      </div>
      {!barHidden && (
        <div class="picker-bar">
          <strong>Pick selects</strong>
          <span aria-label="Position">{shown.length ? `${at + 1} of ${shown.length}` : "Nothing here"}</span>
          <span aria-label="Counts">{counts.starred} starred · {counts.rejected} rejected · {counts.unrated} unrated</span>
          <span role="group" aria-label="View">
            {views.map(([v, label, key]) => (
              <button key={v} aria-pressed={view === v} title={`${label} (${key})`} onClick={() => (pickerView.value = v)}>{label}</button>
            ))}
          </span>
          <label>Show{" "}
            <select value={pickerShow.value} onChange={(e) => (pickerShow.value = e.currentTarget.value as never)}>
              {SHOW_LABELS.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
            </select>
          </label>
          <button title="Full screen: just the picture (F)" onClick={fullScreen}>Full screen</button>
          <button onClick={() => (pickerKeysOpen.value = !pickerKeysOpen.value)}>Keys</button>
          <button disabled={busy || !unsaved} onClick={() => void leaveFullScreen().then(() => saveStars())}>{unsaved ? SAVE_STARS_TEXTS.button(starFilesToSave.value) : SAVE_STARS_TEXTS.saved}</button>
          {counts.starred > 0 && counts.unrated > 0 && (
            <button title={SAVE_STARS_TEXTS.tagOnlyTitle} disabled={busy} onClick={() => keepOnlyStarred()}>{SAVE_STARS_TEXTS.tagOnly}</button>
          )}
          {unstarred.length + rejectedFrames.length > 0 && (
            <button title={TRASH_TEXTS.openerTitle(bin)} disabled={busy} onClick={() => void leaveFullScreen().then(() => openTrashFromPicks())}>{TRASH_TEXTS.opener(bin)}</button>
          )}
          <button onClick={() => void closePicker()}>Done</button>
          <span class="picker-options">
            <label><input type="checkbox" checked={opts.nextAfterRating} onChange={(e) => (pickerOptions.value = { ...opts, nextAfterRating: e.currentTarget.checked })} /> Next frame after rating</label>
            <label><input type="checkbox" checked={opts.keepZoom} onChange={(e) => (pickerOptions.value = { ...opts, keepZoom: e.currentTarget.checked })} /> Keep zoom when moving</label>
            <label><input type="checkbox" checked={opts.focus} onChange={(e) => (pickerOptions.value = { ...opts, focus: e.currentTarget.checked })} /> Focus point (O)</label>
            <label>Accept gives{" "}
              <select value={opts.accept} onChange={(e) => (pickerOptions.value = { ...opts, accept: Number(e.currentTarget.value) })}>
                {[1, 2, 3, 4, 5].map((n) => <option key={n} value={n}>{"★".repeat(n)}</option>)}
              </select>
            </label>
            <label><input type="checkbox" checked={opts.exposure} onChange={(e) => (pickerOptions.value = { ...opts, exposure: e.currentTarget.checked })} /> Exposure (I)</label>
            <label><input type="checkbox" checked={opts.histogram} onChange={(e) => (pickerOptions.value = { ...opts, histogram: e.currentTarget.checked })} /> Histogram (H)</label>
          </span>
          {pickerFeedback.value && <span class="picker-feedback" role="status">{pickerFeedback.value}</span>}
        </div>
      )}
      {pickerKeysOpen.value && (
        <div class="picker-keys" role="dialog" aria-label="Keys">
          <table><tbody>{PICKER_KEYS.map(([k, what]) => <tr key={k}><th>{k}</th><td>{what}</td></tr>)}</tbody></table>
          <p>{PICKER_KEYS_NOTE}</p>
          <button onClick={() => (pickerKeysOpen.value = false)}>Close</button>
        </div>
      )}
    </div>
  );
}
