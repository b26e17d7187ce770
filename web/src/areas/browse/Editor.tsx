// "Touch up": the editor for raws and DNG files. Settings are kept in the job at every change and
// the raw file is never changed; the develop helper renders a draft at once and a full picture
// once the sliders stop.
import { signal } from "@preact/signals";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { assetUrl } from "../../client/paths";
import { errorText } from "../../client/errors";
import { change, keywords, state } from "../../job/store";
import { pathAsk } from "../../job/pathBox";
import { exportJpegs, RenderQueue, renderPx, type RenderResult } from "../../job/picking/develop";
import { normalised, putTouchUp, settingText, SLIDERS, type Crop, type Setting, type TouchUp } from "../../job/picking/touchUp";
import { showToast } from "../../shell/toast";
import "./editor.css";

export const EDITOR_TEXTS = {
  cant: "This file can't be touched up.",
  stillWorks: "Picking, stars, keywords and the map still work for it.",
  developing: "Developing…",
  failed: "Couldn't develop this file.",
  autoTitle: "A starting point from the picture's tones: exposure, shadows, highlights, contrast and a little vibrance. White balance and crop are kept. Adjust from there.",
  autoFailed: "Auto couldn't read this picture.",
  spotFailed: "Couldn't read a white balance there.",
  cropHint: "Drag across the picture to draw the crop.",
  note: "The raw file is never changed. Settings are kept in the job and used when you export JPEGs. Keys: ← → frames · A auto · hold B for before · Esc done. Double-click a slider to reset it.",
};

/** The editor's file and the list it steps through (the editable items Browse showed). */
export const editorOpen = signal<{ path: string; list: string[] } | null>(null);

/** `openEditor` (path, list). */
export function openEditor(path: string, list: string[]): void {
  editorOpen.value = { path, list: list.includes(path) ? list : [path, ...list] };
}

let clipboard: TouchUp | null = null;

const SHAPES: [string, number | "original" | null][] = [["Free", null], ["Original", "original"], ["1:1", 1], ["4:5", 4 / 5], ["3:2", 3 / 2], ["16:9", 16 / 9]];

interface Probe {
  ok: boolean;
  error?: string;
  temp?: number;
  tint?: number;
  nr?: boolean;
}

const settingsOf = (path: string): TouchUp => normalised(state.value.edits[path]) ?? {};

function Slider({ k, value, asShot, disabled, set }: { k: Setting; value: number | undefined; asShot?: number; disabled?: boolean; set: (v: number | undefined) => void }) {
  const r = SLIDERS[k];
  const shown = value ?? asShot ?? 0;
  const label: Record<Setting, string> = {
    exposure: "Exposure", highlights: "Highlights", shadows: "Shadows", contrast: "Contrast", vibrance: "Vibrance", saturation: "Saturation",
    temp: "Temperature", tint: "Tint", sharpen: "Sharpen", noise: "Noise reduction", straighten: "Straighten",
  };
  const asShotOne = k === "temp" || k === "tint";
  return (
    <label class="editor-slider" title={asShotOne ? "Double-click for as shot" : "Double-click to reset"}>
      <span>{label[k]}</span>
      <input type="range" min={r.min} max={r.max} step={r.step} value={shown} disabled={disabled}
        onInput={(e) => set(Number(e.currentTarget.value))} onDblClick={() => set(undefined)} />
      <span class="value">{disabled ? "n/a" : settingText(k, shown)}</span>
    </label>
  );
}

export function Editor() {
  const open = editorOpen.value!;
  const { path, list } = open;
  const at = list.indexOf(path);
  const [probe, setProbe] = useState<Probe | null>(null);
  const [render, setRender] = useState<{ path: string; out: string | null; error: string | null } | null>(null);
  const [before, setBefore] = useState(false);
  const [cropping, setCropping] = useState(false);
  const [shape, setShape] = useState<number | "original" | null>(null);
  const [spot, setSpot] = useState(false);
  const [note, setNote] = useState("");
  const [copied, setCopied] = useState(false);
  const pic = useRef<HTMLDivElement>(null);
  const dragFrom = useRef<{ x: number; y: number } | null>(null);
  const [drawn, setDrawn] = useState<Crop | null>(null);
  const t = settingsOf(path);
  const preview = (keywords.value.previews[path] as { preview?: string } | undefined)?.preview;
  const maxPx = renderPx(window.screen?.width, window.screen?.height, window.devicePixelRatio);
  const current = useRef(path);
  current.current = path;

  const queue = useMemo(() => new RenderQueue(
    (w) => commandClient.developRender(w.path, w.params, w.maxPx, w.draft),
    (r: RenderResult) => {
      // A render of a file the editor has moved on from is of no use.
      if (r.path === current.current) setRender({ path: r.path, out: r.out, error: r.error });
    },
  ), []);
  useEffect(() => () => queue.close(), [queue]);

  const paramsFor = (s: TouchUp, crop: boolean) => {
    if (crop) return s;
    const { crop: _c, ...rest } = s;
    void _c;
    return rest;
  };

  useEffect(() => {
    setProbe(null);
    setRender(null);
    setCropping(false);
    setSpot(false);
    let live = true;
    commandClient.developProbe(path).then(
      (a) => {
        if (!live) return;
        const p = (a && typeof a === "object" && !Array.isArray(a) ? a : { ok: false }) as Probe;
        setProbe(p);
        if (p.ok !== false) queue.full(path, settingsOf(path), maxPx);
      },
      (e) => live && setProbe({ ok: false, error: typeof e === "string" ? e : errorText(e) }),
    );
    return () => void (live = false);
  }, [path]);

  const setSettings = (next: TouchUp, crop = !cropping) => {
    change((s) => putTouchUp(s.edits, path, next));
    queue.changed(path, paramsFor(normalised(next) ?? {}, crop), maxPx);
  };
  const set = (k: Setting, v: number | undefined) => setSettings({ ...t, [k]: v });

  const move = (d: number) => {
    const i = at + d;
    if (i >= 0 && i < list.length) editorOpen.value = { path: list[i], list };
  };
  const auto = async () => {
    try {
      const a = (await commandClient.developAuto(path, { temp: t.temp ?? probe?.temp, tint: t.tint ?? probe?.tint })) as Record<string, unknown>;
      if (!a || a.ok === false) return setNote(EDITOR_TEXTS.autoFailed);
      const next: TouchUp = { ...t };
      for (const k of ["exposure", "shadows", "highlights", "contrast", "vibrance"] as const) {
        if (typeof a[k] === "number" && a[k] !== 0) next[k] = a[k] as number;
      }
      setSettings(next);
      setNote("");
    } catch {
      setNote(EDITOR_TEXTS.autoFailed);
    }
  };
  const fraction = (e: MouseEvent) => {
    const r = (pic.current?.querySelector("img") ?? pic.current)?.getBoundingClientRect();
    if (!r || !r.width || !r.height) return null;
    return { x: Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)), y: Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)), ratio: r.width / r.height };
  };
  const onDown = async (e: MouseEvent) => {
    const f = fraction(e);
    if (!f) return;
    if (spot) {
      setSpot(false);
      try {
        const a = (await commandClient.developNeutral(path, paramsFor(t, false), f.x, f.y)) as Record<string, unknown>;
        if (!a || a.ok === false || typeof a.temp !== "number") return setNote(EDITOR_TEXTS.spotFailed);
        setSettings({ ...t, temp: a.temp as number, tint: typeof a.tint === "number" ? (a.tint as number) : t.tint });
        setNote("");
      } catch {
        setNote(EDITOR_TEXTS.spotFailed);
      }
      return;
    }
    if (cropping) dragFrom.current = { x: f.x, y: f.y };
  };
  const cropOf = (a: { x: number; y: number }, b: { x: number; y: number; ratio: number }): Crop => {
    let w = Math.abs(b.x - a.x);
    let h = Math.abs(b.y - a.y);
    const want = shape === "original" ? b.ratio : shape;
    // The shape is of the picture's pixels; fractions of a wide picture need turning into it.
    if (typeof want === "number" && w && h) h = Math.min(1, (w * b.ratio) / want);
    if (typeof want === "number" && h === 1) w = (h * want) / b.ratio;
    const x = Math.min(a.x, b.x < a.x ? a.x - w : a.x);
    const y = Math.min(a.y, b.y < a.y ? a.y - h : a.y);
    return { x: Math.max(0, x), y: Math.max(0, y), w: Math.min(w, 1 - Math.max(0, x)), h: Math.min(h, 1 - Math.max(0, y)) };
  };
  const onMove = (e: MouseEvent) => {
    const a = dragFrom.current;
    const f = a && fraction(e);
    if (a && f) setDrawn(cropOf(a, f));
  };
  const onUp = () => {
    if (!dragFrom.current) return;
    dragFrom.current = null;
    // A click or a sliver is no crop: both sides must be more than 2 % of the picture.
    if (drawn && drawn.w > 0.02 && drawn.h > 0.02) setSettings({ ...t, crop: drawn }, false);
    setDrawn(null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = document.activeElement as HTMLElement | null;
      const typing = el && /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) && (el as HTMLInputElement).type !== "range";
      if (typing && e.key !== "Escape") return;
      let handled = true;
      if (e.key === "ArrowRight" && !(el instanceof HTMLInputElement)) move(1);
      else if (e.key === "ArrowLeft" && !(el instanceof HTMLInputElement)) move(-1);
      else if ((e.key === "a" || e.key === "A") && !e.ctrlKey && !e.metaKey) void auto();
      else if (e.key === "b" || e.key === "B" || e.key === "\\") setBefore(true);
      else if (e.key === "Escape") {
        if (cropping) setCropping(false);
        else if (spot) setSpot(false);
        else editorOpen.value = null;
      } else handled = false;
      if (handled) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key === "b" || e.key === "B" || e.key === "\\") setBefore(false);
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  });

  const shown = before || !render?.out ? (preview ? assetUrl(preview) : null) : assetUrl(render.out);
  const crop = drawn ?? (cropping ? t.crop : undefined);
  const failed = probe && probe.ok === false;
  return (
    // The path box that stands in for the folder chooser lies under the editor: step aside for it.
    <div class="overlay editor" role="dialog" aria-label="Touch up" style={pathAsk.value ? { visibility: "hidden" } : undefined}>
      <div class="editor-main">
        <div class={`editor-picture${cropping ? " cropping" : ""}${spot ? " spot" : ""}`} ref={pic} onMouseDown={onDown} onMouseMove={onMove} onMouseUp={onUp}>
          {shown ? <img src={shown} alt="" draggable={false} /> : null}
          {crop && <span class="editor-crop" style={{ left: `${crop.x * 100}%`, top: `${crop.y * 100}%`, width: `${crop.w * 100}%`, height: `${crop.h * 100}%` }} />}
          {!failed && !render && <span class="editor-status">{EDITOR_TEXTS.developing}</span>}
          {render?.error && <span class="editor-status warn" role="alert">{render.error}</span>}
        </div>
        <p class="row">
          <button disabled={at <= 0} onClick={() => move(-1)}>‹ Previous</button>
          <span>{at + 1} of {list.length}</span>
          <button disabled={at >= list.length - 1} onClick={() => move(1)}>Next ›</button>
          <button onClick={() => void exportJpegs([path])}>Export JPEG…</button>
          <button class="primary" onClick={() => (editorOpen.value = null)}>Done</button>
        </p>
        <p class="muted">{EDITOR_TEXTS.note}</p>
      </div>
      <aside class="editor-controls">
        <h2>{path.split(/[\\/]/).pop()}</h2>
        {failed ? (
          <div role="alert">
            <p>{EDITOR_TEXTS.cant} {probe!.error}</p>
            <p class="muted">{EDITOR_TEXTS.stillWorks}</p>
          </div>
        ) : (
          <>
            <p class="row">
              <button title={EDITOR_TEXTS.autoTitle} onClick={() => void auto()}>Auto (A)</button>
              <button onMouseDown={() => setBefore(true)} onMouseUp={() => setBefore(false)} onMouseLeave={() => setBefore(false)}>Hold for before</button>
            </p>
            {note && <p class="warn" role="status">{note}</p>}
            <fieldset><legend>Light</legend>
              {(["exposure", "highlights", "shadows", "contrast"] as const).map((k) => <Slider key={k} k={k} value={t[k]} set={(v) => set(k, v)} />)}
            </fieldset>
            <fieldset><legend>Colour</legend>
              <Slider k="temp" value={t.temp} asShot={probe?.temp} set={(v) => set("temp", v)} />
              <Slider k="tint" value={t.tint} asShot={probe?.tint} set={(v) => set("tint", v)} />
              <p class="row">
                <button aria-pressed={spot} onClick={() => setSpot(!spot)}>White balance from a spot</button>
                <button onClick={() => setSettings({ ...t, temp: undefined, tint: undefined })}>As shot</button>
              </p>
              {(["vibrance", "saturation"] as const).map((k) => <Slider key={k} k={k} value={t[k]} set={(v) => set(k, v)} />)}
            </fieldset>
            <fieldset><legend>Detail</legend>
              <Slider k="sharpen" value={t.sharpen} set={(v) => set("sharpen", v)} />
              <Slider k="noise" value={t.noise} disabled={probe?.nr === false} set={(v) => set("noise", v)} />
            </fieldset>
            <fieldset><legend>Straighten &amp; crop</legend>
              <Slider k="straighten" value={t.straighten} set={(v) => set("straighten", v)} />
              <p class="row">
                <button aria-pressed={cropping} onClick={() => {
                  const was = cropping;
                  setCropping(!was);
                  // Drawing the crop needs the whole picture; the crop comes back once it's done.
                  queue.changed(path, paramsFor(t, was), maxPx);
                }}>{cropping ? "Done cropping" : "Crop…"}</button>
                {cropping && SHAPES.map(([label, v]) => (
                  <button key={label} aria-pressed={shape === v} onClick={() => setShape(v)}>{label}</button>
                ))}
                <button onClick={() => setSettings({ ...t, crop: undefined })}>No crop</button>
              </p>
              {cropping && <p class="muted">{EDITOR_TEXTS.cropHint}</p>}
            </fieldset>
            <fieldset><legend>Settings</legend>
              <p class="row">
                <button onClick={() => { clipboard = t; setCopied(true); showToast("Copied"); }}>{copied ? "Copied ✓" : "Copy"}</button>
                <button disabled={!clipboard} onClick={() => clipboard && setSettings({ ...clipboard })}>Paste</button>
                <button onClick={() => setSettings({})}>Reset all</button>
              </p>
            </fieldset>
          </>
        )}
      </aside>
    </div>
  );
}
