// Under the tracks in the Files step: camera positions as track points, the split crew and the
// stretches a person's own track misses, with fills from a colleague's track.
import { useState } from "preact/hooks";
import { change, lists, state, tracks } from "../../job/store";
import { located } from "../../job/location/state";
import { candidateText, missingStretches, type MissingRun } from "../../job/location/unplaced";
import { trackTimeText } from "../../job/location/time";

const two = (n: number) => String(n).padStart(2, "0");
const localDay = (t: number) => { const d = new Date(t * 1000); return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`; };
const localHm = (t: number) => { const d = new Date(t * 1000); return `${two(d.getHours())}:${two(d.getMinutes())}`; };
/** Hours and minutes typed for a fill, on the run's first day in local time. */
const onDay = (t: number, hm: string) => {
  const [h, m] = hm.split(":").map(Number);
  const d = new Date(t * 1000);
  d.setHours(h || 0, m || 0, 0, 0);
  return d.getTime() / 1000;
};

function Stretch(props: { run: MissingRun }) {
  const r = props.run;
  const [from, setFrom] = useState(localHm(r.from));
  const [to, setTo] = useState(localHm(r.to + 59));
  const n = r.files.length;
  const fill = (use: string) => {
    const start = onDay(r.from, from);
    const end = Math.max(start, onDay(r.from, to) + 59);
    change((s) => (s.fills = [...s.fills, { person: r.person, from: start, to: end, use }]));
  };
  return (
    <li>
      {r.person}: {n} file{n === 1 ? "" : "s"}, {localDay(r.from)} {localHm(r.from)}{r.to - r.from >= 60 ? `–${localHm(r.to)}` : ""}
      {r.candidates.length ? (
        <div class="row">
          <label>from <input type="time" value={from} onInput={(e) => setFrom((e.target as HTMLInputElement).value)} /></label>
          <label>to <input type="time" value={to} onInput={(e) => setTo((e.target as HTMLInputElement).value)} /></label>
          {r.candidates.map((c) => <span key={c.name}>{candidateText(c)} <button onClick={() => fill(c.name)}>Fill from {c.name}</button></span>)}
        </div>
      ) : (
        <p class="muted">Nobody else's track covers this. These files use the shared tracks, or set a position by hand.</p>
      )}
    </li>
  );
}

export function TrackExtras() {
  const s = state.value;
  const l = located.value;
  const files = lists.value.files;
  const recorded = files.filter((f) => s.nativeGps.some(([p]) => p === f.path)).length;
  const srt = files.some((f) => Array.isArray((f as { srtTrack?: unknown }).srtTrack));
  const pts = l.photoTrack;
  const people = l.crew.persons.size;
  const runs = l.crew.split || s.fills.length ? missingStretches(files, l, s.fills) : [];
  return (
    <div class="track-extras">
      {recorded > 0 && (
        <label>
          <input type="checkbox" checked={s.usePhotoTrack} onChange={(e) => change((n) => (n.usePhotoTrack = (e.target as HTMLInputElement).checked))} />{" "}
          Use the {recorded} files whose camera recorded a position{srt ? ", and the drone flight paths in DJI .SRT files," : ""} as track points{pts.length ? ` (${pts.length} points, ${trackTimeText(pts[0].t)} to ${trackTimeText(pts[pts.length - 1].t)})` : ""}.
          <span class="muted"> Phone photos, drone stills and action-cam clips place the files shot around the same time. Files that don't state their time zone use their camera's clock setting from the next step.</span>
        </label>
      )}
      {tracks.value.length > 0 && (
        <p>
          {l.crew.split
            ? `Split crew: ${people} ${people === 1 ? "person has" : "people have"} their own track. Their files (from Who shot what) are placed from it, and only fall back to the shared tracks where theirs has a gap. Nobody's files use someone else's track.`
            : `Crew split up? Set who carried each track. Their files are then placed from their own track.${s.crew.length ? "" : " Add the crew in Credits & places first."}`}
        </p>
      )}
      {runs.length > 0 && (
        <section aria-label="Missing track">
          <p>Missing track. These files have no position in their operator's own track (phone flat, or not recording). If a colleague was with them, fill the stretch from that colleague's track. Mavikord's report says where it did.</p>
          <ul>{runs.map((r) => <Stretch key={`${r.person}-${r.from}`} run={r} />)}</ul>
        </section>
      )}
      {s.fills.length > 0 && (
        <ul class="fills">
          {s.fills.map((f, i) => (
            <li key={i}>
              {f.person}'s files, {localDay(f.from)} {localHm(f.from)}–{localHm(f.to)}: placed from {f.use}'s track.{" "}
              <button onClick={() => change((n) => (n.fills = n.fills.filter((_, j) => j !== i)))}>Undo</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
