// Step 1, "Camera clocks": each camera's clock lined up with the track, from a photo of the GPS
// device's or the clock page's time, or from the zone the camera was set to.
import { useEffect, useState } from "preact/hooks";
import { assetUrl } from "../../client/paths";
import { choosePaths } from "../../job/pathBox";
import { dayOf, isClip, noCameraText, type CameraGroup } from "../../job/records";
import { change, groups, keywords, lists, state, tracks } from "../../job/store";
import { clockCheckText, clockSettingOf, zoneOptions } from "../../job/location/clocks";
import { maxGapMinutes } from "../../job/location/model";
import { clockCaptions, clockPhotoFromPath, keepClockSettings, located, setClock, takeClockPhoto } from "../../job/location/state";
import { offsetText } from "../../job/location/time";
import { cameraKey, cameraLabel } from "../../job/records";
import { goStep } from "../../shell/navigation";
import { plural } from "../../client/plural";
import "./clocks.css";

const MEDIA_EXTENSIONS = ["arw", "nef", "cr2", "cr3", "raf", "orf", "rw2", "dng", "jpg", "jpeg", "heic", "tif", "tiff", "mp4", "mov", "mxf"];

function ZoneSelect(props: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <label>
      {props.label}{" "}
      <select value={props.value} onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}>
        {zoneOptions(props.value).map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
      </select>
    </label>
  );
}

function PickFromCamera(props: { group: CameraGroup; onPick: (path: string) => void }) {
  const days = [...new Set(props.group.files.map((f) => dayOf(f.captured)).filter(Boolean))].sort();
  const [day, setDay] = useState(days[0] ?? "");
  const previews = keywords.value.previews as Record<string, { preview?: string }>;
  const stills = props.group.files
    .filter((f) => !isClip(f) && dayOf(f.captured) === day && previews[f.path]?.preview)
    .sort((a, b) => ((a.captured ?? "") < (b.captured ?? "") ? -1 : 1))
    .slice(0, 120);
  return (
    <div class="clock-picker">
      <select aria-label="Day" value={day} onChange={(e) => setDay((e.target as HTMLSelectElement).value)}>
        {days.map((d) => <option key={d} value={d}>{d}</option>)}
      </select>
      <p class="muted">{stills.length ? "Click the photo of the clock." : "No previews for this day yet. They're being made in the background; or use Choose a file."}</p>
      <div class="thumbs">
        {stills.map((f) => (
          <button key={f.path} class="thumb" title={f.fileName} onClick={() => props.onPick(f.path)}>
            <img src={assetUrl(previews[f.path].preview!)} alt={f.fileName} loading="lazy" />
          </button>
        ))}
      </div>
    </div>
  );
}

function CameraClock(props: { group: CameraGroup }) {
  const g = props.group;
  const s = state.value;
  const c = clockSettingOf(s.clocks[g.key]);
  const offset = located.value.offsets.get(g.key) ?? null;
  const [picking, setPicking] = useState(false);
  const clips = g.files.filter(isClip).length;
  const photo = c.clockPhoto as (typeof c.clockPhoto & { fileName?: string; make?: string; model?: string; serial?: string; path?: string }) | null;
  const otherCamera = photo && photo.model !== undefined && cameraKey(photo) !== g.key.replace(/ @.*$/, "") ? cameraLabel(photo) : null;
  const preview = photo?.path ? (keywords.value.previews[photo.path] as { preview?: string } | undefined)?.preview : undefined;
  const take = async (path: string) => {
    setPicking(false);
    const f = await clockPhotoFromPath(path);
    if (f) await takeClockPhoto(g.key, f);
  };
  const choose = async () => {
    const [path] = await choosePaths({
      title: "Choose the photo of the GPS device's or phone's clock",
      filters: [{ name: "Photos and clips", extensions: [...MEDIA_EXTENSIONS, ...MEDIA_EXTENSIONS.map((e) => e.toUpperCase())] }],
      defaultPath: s.folders[0],
    });
    if (path) await take(path);
  };
  const base = g.key.replace(/ @.*$/, "");
  const days = [...new Set(lists.value.files.filter((f) => cameraKey(f) === base || g.key === base).map((f) => dayOf(f.captured)).filter(Boolean))].sort();
  const part = g.key.includes(" @");
  const [splitDay, setSplitDay] = useState("");
  const check = offset !== null && c.mode === "photo" ? clockCheckText(offset, c, g.files) : null;
  return (
    <section class="camera-clock" style={{ borderColor: g.colour }} aria-label={g.label}>
      <h3>{g.label} <span class="muted">{plural(g.files.length - clips, "photo")}, {plural(clips, "clip")}</span></h3>
      <div class="row" role="radiogroup">
        <label><input type="radio" name={`mode-${g.key}`} checked={c.mode === "photo"} onChange={() => setClock(g.key, (x) => (x.mode = "photo"))} /> Photo of the GPS clock</label>
        <label><input type="radio" name={`mode-${g.key}`} checked={c.mode === "zone"} onChange={() => setClock(g.key, (x) => (x.mode = "zone"))} /> Camera clock was correct</label>
      </div>
      {c.mode === "photo" ? (
        <div class="clock-photo">
          {!photo && <p>Easiest: open the clock page on a phone and photograph it with this camera. Mavikord reads the exact time from the QR code, so there's nothing to type.</p>}
          <div class="row">
            <button onClick={() => void choose()}>Choose a file…</button>
            <button onClick={() => setPicking(!picking)}>Pick from this camera's photos</button>
          </div>
          {picking && <PickFromCamera group={g} onPick={(p) => void take(p)} />}
          {photo && <p>{photo.fileName}, camera time {photo.captured}</p>}
          {photo && preview && <img class="clock-preview" src={assetUrl(preview)} alt={photo.fileName ?? ""} />}
          {photo && clockCaptions.value[g.key] && <p class="caption">{clockCaptions.value[g.key]}</p>}
          {photo?.kind === "video" && <p>This is a clip: play it, pause on the GPS screen and note how many seconds in that is.</p>}
          {otherCamera && <p class="warn">That photo came from a different camera ({otherCamera}).</p>}
          <div class="fields">
            <label>Date on the GPS screen <input type="date" value={c.garminDate} onInput={(e) => setClock(g.key, (x) => (x.garminDate = (e.target as HTMLInputElement).value))} /></label>
            <label>Time on the GPS screen <input type="text" placeholder="14:32:07" value={c.garminTime} onInput={(e) => setClock(g.key, (x) => (x.garminTime = (e.target as HTMLInputElement).value))} /></label>
            <ZoneSelect label="Time zone it shows" value={c.garminZone} onChange={(v) => setClock(g.key, (x) => (x.garminZone = v))} />
            {photo?.kind === "video" && (
              <label>Seconds into the clip when you read it <input type="number" min={0} step={0.5} value={c.clipSeconds} onInput={(e) => setClock(g.key, (x) => (x.clipSeconds = (e.target as HTMLInputElement).value))} /></label>
            )}
          </div>
          {check && <p class="clock-check">{check}</p>}
        </div>
      ) : (
        <ZoneSelect label="Time zone the camera was set to" value={c.cameraZone} onChange={(v) => setClock(g.key, (x) => (x.cameraZone = v))} />
      )}
      <p class="offset" aria-label="Offset">
        {offset === null
          ? "Fill in the details above to work out this camera's offset."
          : `${offsetText(offset)} added to this camera's times to reach GPS time (UTC). This includes the camera's time zone, so a camera on Kenya time that ran 2 minutes fast shows \u22123h 02m 00s.`}
      </p>
      <details>
        <summary>Clock changed part-way through the shoot?</summary>
        <p>If this camera's clock or time zone was changed during the job (travel, a reset after a flat battery), split it at the first day of the new setting. Each part then gets its own clock setting.</p>
        {part ? (
          <button onClick={() => change((n) => {
            const at = g.key.lastIndexOf(" @");
            const cam = g.key.slice(0, at);
            n.cameraSplits[cam] = (n.cameraSplits[cam] ?? []).filter((d) => d !== g.key.slice(at + 2));
          })}>Join this part back</button>
        ) : days.length <= 1 ? (
          <p class="muted">Only one day of files from this camera.</p>
        ) : (
          <div class="row">
            <label>Split from… <select value={splitDay} onChange={(e) => setSplitDay((e.target as HTMLSelectElement).value)}>
              <option value="">Choose</option>
              {days.slice(1).map((d) => <option key={d} value={d}>{d}</option>)}
            </select></label>
            <button disabled={!splitDay} onClick={() => change((n) => (n.cameraSplits[g.key] = [...new Set([...(n.cameraSplits[g.key] ?? []), splitDay])].sort()))}>Split</button>
          </div>
        )}
      </details>
    </section>
  );
}

export function ClocksStep() {
  // Files that name no camera have no clock to set: they are said apart, not given a camera's clock.
  const g = groups.value.filter((x) => !x.unnamed);
  const apart = groups.value.find((x) => x.unnamed)?.files ?? [];
  const apartClips = apart.filter(isClip).length;
  useEffect(() => keepClockSettings(), [g]);
  const l = located.value;
  const hasTrack = tracks.value.length > 0 || l.photoTrack.length > 0;
  const unset = g.filter((x) => (l.offsets.get(x.key) ?? null) === null);
  const blocked = hasTrack && unset.length > 0;
  const next = () => {
    change((s) => { if (!s.done.includes(1)) s.done = [...s.done, 1].sort((a, b) => a - b); });
    goStep(2);
  };
  return (
    <div class="clocks-step">
      <p>Each camera's clock has to be lined up with the GPS device or phone that made the track. The surest way is a photo of its time screen taken with that camera.</p>
      <p class="muted">If you use the time-zone option instead: Phase One, Leica, Sony and DJI stamp files in the local time the camera was set to, so choose that zone. Some phones and action cams stamp clips in UTC; for those choose +00:00. When in doubt, use a clock photo, which works either way.</p>
      {!hasTrack && (
        <div class="callout" role="note">
          <p>Clock settings only matter once there's a track to match against. Add one in Files & track when you have it; until then you can skip this step.</p>
          <button onClick={() => goStep(0)}>Add a track</button> <button onClick={() => goStep(5)}>Do keywords first</button>
        </div>
      )}
      {g.map((x) => <CameraClock key={x.key} group={x} />)}
      {apart.length > 0 && <p class="muted">{noCameraText(apart.length - apartClips, apartClips)}: no camera, so no clock to set for them. Pin them to a place on the map.</p>}
      <label>
        Match photos up to{" "}
        <input type="number" min={1} max={720} aria-label="Minutes from the nearest track point" value={state.value.maxGapMin}
          onChange={(e) => change((s) => (s.maxGapMin = maxGapMinutes((e.target as HTMLInputElement).value)))} />{" "}
        minutes from the nearest track point
      </label>
      <div class="row next">
        <button class="primary" disabled={blocked} onClick={next}>Next: Check the map</button>
        {blocked && <span class="muted">The clock for {unset.map((x) => x.label).join(", ")} isn't set, so those files can't be placed from the track yet.</span>}
        {blocked && <button onClick={() => goStep(2)}>Carry on without them</button>}
      </div>
    </div>
  );
}
