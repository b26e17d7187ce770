// Step 2, "Check the map": where every file will land, the GPS gaps, and the files nothing
// places, to pin by hand or at the nearest track point.
import { useMemo, useState } from "preact/hooks";
import { assetUrl } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import { appFiles } from "../../shell/settings";
import { goStep } from "../../shell/navigation";
import { change, groups, lists, referencePhotos, state, keywords } from "../../job/store";
import { kmText } from "../../job/location/geo";
import { shownPosition } from "../../job/location/model";
import { located, pinOf } from "../../job/location/state";
import { durationText, trackTimeText } from "../../job/location/time";
import { handPin, nearestPointLog, nearestPointPins, typedPosition, unplacedGroups } from "../../job/location/unplaced";
import { LocationMap, textNode } from "../map/LocationMap";
import { cardLines, STYLE, type MapDot, type MapPin } from "../../job/map/layers";
import { isClip } from "../../job/records";

const files = (n: number) => `${n} file${n === 1 ? "" : "s"}`;

/** Saved places for the pin form: this client's first, then every other client's named with it. */
function savedPlaces(): { name: string; lat: number; lon: number }[] {
  const list = Array.isArray(appFiles.clients.value.value) ? (appFiles.clients.value.value as { name?: string; places?: { name: string; lat: number; lon: number }[] }[]) : [];
  const client = state.value.client.trim().toLowerCase();
  const mine = list.filter((c) => (c.name ?? "").trim().toLowerCase() === client).flatMap((c) => c.places ?? []);
  const others = list.filter((c) => (c.name ?? "").trim().toLowerCase() !== client).flatMap((c) => (c.places ?? []).map((p) => ({ ...p, name: `${p.name} (${c.name})` })));
  return [...mine, ...others].filter((p) => typeof p.lat === "number" && typeof p.lon === "number");
}

function GapNote() {
  const l = located.value;
  if (!l.gaps.length) return null;
  const shotIn = (from: number, to: number) => [...l.utc.values()].filter((t) => t !== null && t > from && t < to).length;
  return (
    <div class="callout" role="note" aria-label="GPS gaps">
      <p>{l.gaps.length === 1 ? "The GPS dropped out once." : `The GPS dropped out ${l.gaps.length} times.`}</p>
      <ul>
        {l.gaps.slice(0, 4).map((g) => {
          const n = shotIn(g.from.t, g.to.t);
          return <li key={g.from.t}>{trackTimeText(g.from.t)} to {trackTimeText(g.to.t)} ({durationText(g.seconds)}, {kmText(g.metres)} km apart, {n ? `${files(n)} shot then` : "no files shot then"})</li>;
        })}
        {l.gaps.length > 4 && <li>; and more</li>}
      </ul>
      <p>The dashed line only joins the two ends: the real route isn't known. Files shot within {state.value.maxGapMin} minutes of either end take the nearer end's position; the rest are listed below to place by hand or at the nearest GPS point.</p>
    </div>
  );
}

type Located = typeof located.value;
type PinOf = typeof pinOf.value;
type Pins = { id: string; name: string; lat: number; lon: number; paths: string[] }[];
type Unplaced = ReturnType<typeof unplacedGroups>;

/** Every file the map can place, coloured by its camera; files the track places only when it matches them. */
function useDots(pins: PinOf, l: Located): MapDot[] {
  const all = lists.value.files;
  const colourOf = new Map(groups.value.flatMap((g) => g.files.map((f) => [f.path, g.colour] as const)));
  return useMemo<MapDot[]>(() => {
    const out: MapDot[] = [];
    for (const f of all) {
      const at = shownPosition(f, pins, l);
      if (!at || (at.where === "track" && !l.match.has(f.path))) continue;
      out.push({ path: f.path, lat: at.lat, lon: at.lon, colour: colourOf.get(f.path) ?? "#888", inFile: at.where === "file", label: f.fileName });
    }
    return out;
  }, [all, pins, l]);
}

/** The job's pins and the reference photos the crew's phones sent. */
function useMapPins(): MapPin[] {
  const pins = state.value.pins;
  const refs = referencePhotos.value;
  return useMemo<MapPin[]>(() => [
    ...pins.map((p) => ({ id: p.id, lat: p.lat, lon: p.lon, label: `${p.name} · ${files(p.paths.length)}` })),
    ...refs.map((r, i) => ({ id: `ref-${i}`, lat: r.lat, lon: r.lon, label: `📷 ${r.name} · ${r.photos.length} reference photo${r.photos.length === 1 ? "" : "s"} (Mavikord Field)` })),
  ], [pins, refs]);
}

/** The card a clicked dot opens: the preview, the file's name and where its position comes from. */
function dotCard(dots: MapDot[], pins: PinOf): (d: MapDot) => HTMLElement {
  const byPath = new Map(lists.value.files.map((f) => [f.path, f]));
  const gpsSaved = state.value.gpsSaved;
  return (d) => {
    const f = byPath.get(d.path)!;
    const el = document.createElement("div");
    el.className = "dot-card";
    const preview = (keywords.value.previews[f.path] as { preview?: string } | undefined)?.preview;
    if (preview) {
      const img = document.createElement("img");
      img.src = assetUrl(preview);
      img.alt = f.fileName;
      el.appendChild(img);
    }
    el.appendChild(textNode(f.fileName, "strong"));
    const pin = pins.get(f.path) as { name: string } | undefined;
    const own = f.lat !== null && f.lon !== null;
    const saved = own && gpsSaved.includes(f.path);
    const same = dots.filter((o) => o.path !== d.path && o.lat.toFixed(5) === d.lat.toFixed(5) && o.lon.toFixed(5) === d.lon.toFixed(5)).length;
    const tag = keywords.value.tags[f.path] as { keywords?: string[]; approved?: boolean } | undefined;
    for (const line of cardLines({
      captured: f.captured, lat: d.lat, lon: d.lon,
      where: own ? (saved ? "saved" : "camera") : pin ? "pin" : isClip(f) ? "track-clip" : "track",
      pinName: pin?.name, place: [pin?.name ?? ""], keywords: tag?.keywords?.length ?? 0, approved: !!tag?.approved, samePlace: same,
    })) el.appendChild(textNode(line, "div"));
    return el;
  };
}

/** What the hand placing holds while the user works: the ticked groups, the name, the typed position. */
function useHandPlacing() {
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [placeName, setPlaceName] = useState("");
  const [typed, setTyped] = useState("");
  const [picking, setPicking] = useState(false);
  const [problem, setProblem] = useState("");
  return { ticked, setTicked, placeName, setPlaceName, typed, setTyped, picking, setPicking, problem, setProblem };
}
type HandPlacing = ReturnType<typeof useHandPlacing>;

/** The ways to pin the chosen files: a click on the map, a typed position, the nearest track point. */
function pinActions(chosen: string[], hand: HandPlacing, l: Located, pinCount: number) {
  const addPins = (list: Pins) => {
    change((n) => (n.pins = [...n.pins, ...list]));
    hand.setTicked(new Set());
    hand.setPlaceName("");
  };
  const pinAt = (lat: number, lon: number) => {
    hand.setPicking(false);
    const { pin, log } = handPin(chosen, { lat, lon }, hand.placeName, pinCount, Date.now());
    addPins([pin]);
    hand.setTyped("");
    logActivity(log);
  };
  const pinTyped = () => {
    const p = typedPosition(hand.typed);
    if ("error" in p) return hand.setProblem(p.error);
    hand.setProblem("");
    pinAt(p.lat, p.lon);
  };
  const nearest = () => {
    const r = nearestPointPins(chosen, l, hand.placeName, Date.now());
    if ("error" in r) {
      hand.setProblem(r.error);
      logActivity(r.error, r.tone);
      return;
    }
    hand.setProblem("");
    addPins(r.pins);
    logActivity(nearestPointLog(r.placed, r.skipped));
  };
  return { pinAt, pinTyped, nearest };
}
type PinActions = ReturnType<typeof pinActions>;

function Legend({ dots, gaps }: { dots: MapDot[]; gaps: boolean }) {
  const perCamera = groups.value.map((g) => ({ g, placed: g.files.filter((f) => dots.some((d) => d.path === f.path)).length }));
  return (
    <ul class="legend" aria-label="Legend">
      {perCamera.map(({ g, placed }) => <li key={g.key}><span class="dot" style={{ background: g.colour }} /> {g.label}: {placed} of {g.files.length} placed</li>)}
      <li><span class="sym in-file" aria-hidden="true" /> In the file</li>
      <li><span class="sym worked-out" aria-hidden="true" /> Worked out, not saved yet</li>
      <li><span class="sym track" aria-hidden="true" style={{ "--stroke": STYLE.track.color }} /> Position track</li>
      {gaps && <li><span class="sym gap" aria-hidden="true" style={{ "--stroke": STYLE.gap.color }} /> No GPS (route unknown)</li>}
      <li class="muted">Click a dot to see the picture.</li>
    </ul>
  );
}

function UnplacedTable({ unplaced, hand }: { unplaced: Unplaced; hand: HandPlacing }) {
  const { ticked, setTicked } = hand;
  return (
    <table class="unplaced">
      <thead><tr><th /><th>Day</th><th>Time</th><th>Camera</th><th>Files</th><th>Why no position</th></tr></thead>
      <tbody>
        {unplaced.map((u) => (
          <tr key={u.key}>
            <td><input type="checkbox" aria-label={`Group ${u.key}`} checked={ticked.has(u.key)} onChange={(e) => {
              const next = new Set(ticked);
              if ((e.target as HTMLInputElement).checked) next.add(u.key);
              else next.delete(u.key);
              setTicked(next);
            }} /></td>
            <td>{u.day}</td><td>{u.from === u.to ? u.from : `${u.from}–${u.to}`}</td>
            <td><span class="dot" style={{ background: u.colour }} /> {u.camera}</td><td>{u.paths.length}</td><td>{u.why}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function PinForm({ chosen, hand, pinning, places }: {
  chosen: string[]; hand: HandPlacing; pinning: PinActions; places: { name: string; lat: number; lon: number }[];
}) {
  const { placeName, setPlaceName, typed, setTyped, setPicking, problem } = hand;
  return (
    <div class="pin-form">
      <label>Place name <input type="text" placeholder="e.g. Dudaz Estate factory" value={placeName} onInput={(e) => setPlaceName((e.target as HTMLInputElement).value)} /></label>
      <button disabled={!chosen.length} onClick={() => setPicking(true)}>{chosen.length ? `Click the map for ${files(chosen.length)}` : "Tick groups above first"}</button>
      <label>Position <input type="text" placeholder="-1.0784, 36.9671" value={typed} onInput={(e) => setTyped((e.target as HTMLInputElement).value)} /></label>
      {places.length > 0 && (
        <label>Saved place <select value="" onChange={(e) => {
          const p = places[Number((e.target as HTMLSelectElement).value)];
          if (p) {
            setPlaceName(p.name);
            setTyped(`${p.lat}, ${p.lon}`);
          }
        }}>
          <option value="">Choose</option>
          {places.map((p, i) => <option key={i} value={i}>{p.name}</option>)}
        </select></label>
      )}
      <button disabled={!chosen.length || !typed.trim()} onClick={pinning.pinTyped}>Pin</button>
      <button disabled={!chosen.length} title="Each file goes to the track point closest to it in time: the last known position for files after the track ends." onClick={pinning.nearest}>Use the nearest GPS point</button>
      {problem && <p class="error" role="alert">{problem}</p>}
    </div>
  );
}

function PlaceByHand({ unplaced, chosen, hand, pinning, places }: {
  unplaced: Unplaced; chosen: string[]; hand: HandPlacing; pinning: PinActions; places: { name: string; lat: number; lon: number }[];
}) {
  const left = unplaced.reduce((n, u) => n + u.paths.length, 0);
  return (
    <section aria-label="Place files by hand">
      <h3>Place files by hand <span class="muted">{left} files have no position</span></h3>
      <p>You don't have to place every file. Files left without a position simply don't get GPS or place names; everything else (keywords, credits, the report) works as normal, and you can carry on to the next step now.</p>
      <ol>
        <li>Tick the groups shot in one place.</li>
        <li>Name the place, for example the estate. The name becomes the files' Location and, if you like, a keyword.</li>
        <li>Click the spot on the map, type its position, pick a saved place, or use the nearest point on the GPS track.</li>
      </ol>
      <p class="muted">Pins are saved into the stills in Save positions, and go into the video exports.</p>
      <UnplacedTable unplaced={unplaced} hand={hand} />
      <PinForm chosen={chosen} hand={hand} pinning={pinning} places={places} />
      {hand.picking && <p role="status">Click the map where these {chosen.length} files were taken. <button onClick={() => hand.setPicking(false)}>Cancel</button></p>}
    </section>
  );
}

function PinList({ pins }: { pins: Pins }) {
  return (
    <ul class="pins" aria-label="Pins">
      {pins.map((p) => (
        <li key={p.id}>{p.name} {p.lat}, {p.lon} · {files(p.paths.length)} <button onClick={() => change((n) => (n.pins = n.pins.filter((x) => x.id !== p.id)))}>Remove</button></li>
      ))}
    </ul>
  );
}

export function MapStep() {
  const s = state.value;
  const l = located.value;
  const pins = pinOf.value;
  const hand = useHandPlacing();
  const dots = useDots(pins, l);
  const mapPins = useMapPins();
  const unplaced = unplacedGroups(groups.value, l, new Set(pins.keys()));
  const chosen = unplaced.filter((u) => hand.ticked.has(u.key)).flatMap((u) => u.paths);
  const pinning = pinActions(chosen, hand, l, s.pins.length);
  const places = savedPlaces();
  return (
    <div class="map-step">
      <p>Each dot is where a photo will land. Check a few you know, such as a camp or an airstrip. If they sit in the wrong place, the clock settings are off.</p>
      <LocationMap track={l.merged} lines={l.lines} gaps={l.gaps} dots={dots} pins={mapPins} picking={hand.picking} onPick={pinning.pinAt} card={dotCard(dots, pins)} />
      <Legend dots={dots} gaps={l.gaps.length > 0} />
      <GapNote />
      {unplaced.length > 0 && <PlaceByHand unplaced={unplaced} chosen={chosen} hand={hand} pinning={pinning} places={places} />}
      {s.pins.length > 0 && <PinList pins={s.pins} />}
      <p class="muted">This preview is close to, but not exactly, ExifTool's own matching, which is what gets written.</p>
      <div class="row next">
        <button class="primary" onClick={() => {
          change((n) => { if (!n.done.includes(2)) n.done = [...n.done, 2].sort((a, b) => a - b); });
          goStep(3);
        }}>Next: Save positions</button>
      </div>
    </div>
  );
}
