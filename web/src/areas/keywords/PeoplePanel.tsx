// "People shown" in step 6: faces found on this computer, grouped as suggestions to name.
import { useState } from "preact/hooks";
import { assetUrl } from "../../client/paths";
import { change } from "../../job/store";
import { PEOPLE_TEXTS, deleteFaceData, facePictures, findFaces, nameGroup, notThisPerson, peopleNow } from "../../job/people/run";
import { engine } from "../../job/tagging/run";
import { busyTask } from "../../shell/activity";

const SHOWN_GROUPS = 40;
const SHOWN_FACES = 24;

function Group({ id, name, faces }: { id: string; name: string; faces: string[] }) {
  const [text, setText] = useState(name);
  const boxes = new Map(peopleNow().faces.map((f) => [f.id, f]));
  return (
    <li class="face-group">
      <input value={text} placeholder={`${faces.length} face${faces.length === 1 ? "" : "s"}: who is this?`}
        onInput={(e) => setText((e.target as HTMLInputElement).value)} onChange={() => nameGroup(id, text)} />
      <div class="faces">
        {faces.slice(0, SHOWN_FACES).map((fid) => {
          const b = boxes.get(fid);
          return b ? (
            <span key={fid} class="face" title={fid}>
              <span class="face-crop" style={{ backgroundImage: `url("${assetUrl(b.image)}")`, backgroundSize: `${100 / b.w}% ${100 / b.h}%`, backgroundPosition: `${(b.x / Math.max(1e-6, 1 - b.w)) * 100}% ${(b.y / Math.max(1e-6, 1 - b.h)) * 100}%` }} />
              <button class="link" aria-label="Not this person" onClick={() => notThisPerson(id, fid)}>×</button>
            </span>
          ) : null;
        })}
        {faces.length > SHOWN_FACES && <span>+{faces.length - SHOWN_FACES}</span>}
      </div>
    </li>
  );
}

export function PeoplePanel() {
  const p = peopleNow();
  const named = p.groups.filter((g) => g.name.trim()).length;
  const pictures = facePictures().length;
  const busy = busyTask.value !== null;
  const shown = [...p.groups].filter((g) => g.name.trim() || g.faces.length >= 2)
    .sort((a, b) => Number(!!b.name.trim()) - Number(!!a.name.trim()) || b.faces.length - a.faces.length).slice(0, SHOWN_GROUPS);
  const once = p.groups.filter((g) => !g.name.trim() && g.faces.length === 1).length;
  return (
    <details class="people" open={p.on && p.groups.length > 0}>
      <summary>People shown{p.on ? ` · ${named} named` : " · off for this job"}</summary>
      {!p.on ? (
        <>
          <p>Mavikord can find faces in the previews on this computer and suggest which ones are the same person, so you can name them once. Names are saved as Person Shown (IPTC) with the keywords. Nothing is sent anywhere, and Mavikord keeps only where each face is and the names you give, not face data. Turn it on only for shoots where the people have agreed.</p>
          <label><input type="checkbox" checked={false} onChange={() => change((s) => void (s.people.on = true))} /> Find people in this job's pictures</label>
        </>
      ) : (
        <>
          <div class="row">
            <button disabled={busy || !engine.value || !pictures} onClick={() => void findFaces()}>
              {PEOPLE_TEXTS.findIn(pictures, p.faces.length > 0)}
            </button>
            <label><input type="checkbox" checked={p.nameKeywords} onChange={(e) => change((s) => void (s.people.nameKeywords = (e.target as HTMLInputElement).checked))} /> Also add names as keywords</label>
            <button disabled={busy} onClick={() => void deleteFaceData()}>Delete face data</button>
          </div>
          {!engine.value && <p class="notice">{PEOPLE_TEXTS.needsModel}</p>}
          <p class="muted">Suggestions only: faces found by the on-device picture model and a likeness score, not certainty. Name a group to use it; × takes a face out. Typing a name another group has joins them. Names are written with the keywords when you save (Capture One doesn't show Person Shown, hence the keyword option).</p>
          <ul class="face-groups">{shown.map((g) => <Group key={g.id} id={g.id} name={g.name} faces={g.faces} />)}</ul>
          {once > 0 && <p class="muted">{PEOPLE_TEXTS.seenOnce(once)}</p>}
        </>
      )}
    </details>
  );
}
