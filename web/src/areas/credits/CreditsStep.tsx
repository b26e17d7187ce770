// Step 4, "Credits & places": the credits template, client presets, crew, named places, place
// names, sensitive locations, releases and the save into the stills.
import { useEffect, useState } from "preact/hooks";
import { commandClient, type NearbyPlace } from "../../client/commands";
import { errorText } from "../../client/errors";
import { assetUrl, baseName, isInsideFolder, parentFolder } from "../../client/paths";
import { words } from "../../client/platform";
import { choosePaths } from "../../job/pathBox";
import { isClip } from "../../job/records";
import { change, groups as cameraGroups, jobPath, keywords, lists, referencePhotos, state } from "../../job/store";
import { LocationMap } from "../map/LocationMap";
import { CreditsFailureList } from "../failures/CreditsFailureList";
import { located } from "../../job/location/state";
import { placesMapLayers } from "../../job/places/groupMap";
import { QUICK_TEXTS, groupPictures } from "../../job/places/quickPictures";
import { cameraKeyOf, cameraRows, cardPlaceholder, handoverNote } from "../../job/places/whoShot";
import type { MediaRecord } from "../../job/records";
import { busyTask, logActivity } from "../../shell/activity";
import { CATALOGUE, featureShown } from "../../shell/features";
import { lookView } from "../../shell/navigation";
import { boundaryReaders, importBoundaries, IMPORT_TEXTS } from "../../job/places/boundaries";
import { GROUP_DISTANCES, GROUPS_SHOWN, acrossM, clusterPositions, draftKey, type PlaceCluster } from "../../job/places/cluster";
import { CREDIT_FIELDS, CREDIT_FORM } from "../../job/places/credits";
import { boundaryLabel } from "../../job/places/geo";
import { namedPlaceAt, namedPositionOf, type NamedPlace } from "../../job/places/named";
import { CREW_ROLES, newCrewMember, splitKeywords } from "../../job/places/presets";
import { RELEASE_KIND_LABELS, TWO_HOURS_MS, fileByName, noFileCalled, type FieldRelease, type ReleaseCover } from "../../job/places/releases";
import { SAVE_TEXTS } from "../../job/places/save";
import { sensitivityOf, type PlaceGroup } from "../../job/places/sensitive";
import {
  choosePreset, nameGroupNow, setNamedPlaces, credits, creditsLoaded, deletePreset, fieldFolderKnown, loadPlacesFiles, lookUpPlaces, plannedWrites,
  presets, protectPhotosNow, quickPictures, quickPicturesMade, refreshFieldInfo, releaseCoverOf, saveCreditsAndPlaces, savePreset, sendPlacesToField, sensitiveStills,
  setCredit, setUsesZarim, chooseLogo, updatePreset, world, creditsSaid,
} from "../../job/places/step";
import type { ClientPreset } from "../../job/places/presets";
import { plural } from "../../client/plural";

const busy = () => busyTask.value !== null;
const places = () => state.value.namedPlaces as unknown as NamedPlace[];
const setPlaces = setNamedPlaces;
const shown = (key: string) => {
  const f = CATALOGUE.find((r) => r.key === key);
  return !f || featureShown(f, lookView.value);
};

function ClientBlock() {
  const s = state.value;
  const preset = presets.value.find((p) => p.name.toLowerCase() === s.client.trim().toLowerCase());
  const [name, setName] = useState(s.client);
  const [kw, setKw] = useState(preset?.keywords.join(", ") ?? "");
  useEffect(() => setName(s.client), [s.client]);
  return (
    <section aria-label="Client">
      <h3>Client</h3>
      <p class="muted">Credits, shoot description, AI instructions, keywords and named places, reused per client</p>
      <label>Preset{" "}
        <select value={preset?.name ?? ""} disabled={busy()} onChange={(e) => void choosePreset((e.target as HTMLSelectElement).value)}>
          <option value="">None</option>
          {presets.value.map((p) => <option key={p.name} value={p.name}>{p.name}</option>)}
        </select>
      </label>
      {preset && (
        <div>
          <button onClick={() => void deletePreset(preset.name)}>Delete preset</button>
          {preset.keywords.length > 0 && <p class="muted">Keywords for every file: {preset.keywords.join(", ")}. </p>}
          {preset.namedPlaces.length > 0 && <p class="muted">Named places: {preset.namedPlaces.map((p) => p.name).join(", ")}.</p>}
          <ReportLook name={preset.name} brand={preset.brand} />
          <label><input type="checkbox" checked={!!preset.usesZarim} onChange={(e) => void setUsesZarim(preset.name, (e.target as HTMLInputElement).checked)} />{" "}
            This client keeps its media in Zarim</label>
          <p class="muted">Each delivery then includes a manifest Zarim reads when it ingests the files, so the shoot arrives already captioned, keyworded, placed and credited. Leave it off for clients who don't use Zarim.</p>
        </div>
      )}
      <details>
        <summary>{preset ? `Update "${preset.name}" from this job` : "Save this job's settings as a client preset"}</summary>
        <label>Client name <input value={name} placeholder="e.g. Ruzi City" onInput={(e) => setName((e.target as HTMLInputElement).value)} /></label>
        <label>Keywords for every file <input value={kw} placeholder="e.g. Ruzi City, Vadivu, coffee" onInput={(e) => setKw((e.target as HTMLInputElement).value)} /></label>
        <p class="muted">Saves the credits below (including any per-camera photographers), the shoot description and AI instructions, these keywords, the caption and place-keyword options, and the names and positions of this job's pins.</p>
        <button class="primary" disabled={!name.trim() || busy()} onClick={() => void savePreset(name, splitKeywords(kw))}>Save preset</button>
      </details>
    </section>
  );
}

function ReportLook({ name, brand }: { name: string; brand: ClientPreset["brand"] }) {
  const b = brand ?? { name: "", logo: "", accent: "#1F6FB2", theme: "light" as const };
  const set = (fn: (x: NonNullable<ClientPreset["brand"]>) => void) => void updatePreset(name, (p) => {
    const next = { ...b, ...(p.brand ?? {}) };
    fn(next);
    p.brand = next;
  });
  const pickLogo = async () => {
    const picked = await choosePaths({ title: "Choose a logo for the report", filters: [{ name: "Logo", extensions: ["png", "jpg", "jpeg", "svg", "PNG", "JPG", "JPEG", "SVG"] }] });
    if (picked[0]) await chooseLogo(name, picked[0]);
  };
  return (
    <div class="row" aria-label="Shoot report look">
      Shoot report look:{" "}
      <label>Company <input value={b.name} placeholder={name} onChange={(e) => set((x) => void (x.name = (e.target as HTMLInputElement).value))} /></label>
      <button onClick={() => void pickLogo()}>{b.logo ? "Change logo…" : "Logo…"}</button>
      <label>Accent <input type="color" value={b.accent} onChange={(e) => set((x) => void (x.accent = (e.target as HTMLInputElement).value))} /></label>
      <select value={b.theme} onChange={(e) => set((x) => void (x.theme = (e.target as HTMLSelectElement).value as "light" | "dark"))}>
        <option value="light">Light (prints well)</option>
        <option value="dark">Dark</option>
      </select>
      {brand && <button onClick={() => void updatePreset(name, (p) => void delete p.brand)}>Mavikord's look</button>}
    </div>
  );
}

function CreditsBlock() {
  const c = credits.value;
  return (
    <section aria-label="Credits">
      <h3>Credits</h3>
      {CREDIT_FIELDS.map((f) => (
        <label key={f} class="field">{CREDIT_FORM[f].label}{" "}
          <input name={f} value={c[f]} placeholder={CREDIT_FORM[f].placeholder} disabled={!creditsLoaded.value && f !== "job"}
            onInput={(e) => setCredit(f, (e.target as HTMLInputElement).value)} />
        </label>
      ))}
      <p class="muted">{"{year} in the copyright notice becomes the year each photo was taken; {photographer} becomes that file's photographer."}</p>
      <p class="muted">Kept on {words().thisComputer} for the next job, apart from the job reference</p>
    </section>
  );
}

function CrewBlock() {
  const crew = state.value.crew;
  const cams = cameraRows(cameraGroups.value).length;
  const folders = new Set(lists.value.files.map((f) => parentFolder(f.path)));
  const note = handoverNote(state.value.kitNotes as Record<string, unknown[]>, cameraGroups.value);
  return (
    <>
      <details open={crew.length > 0}>
        <summary>Crew (saved with the client preset, so the next job offers the same names)</summary>
        <table aria-label="Crew">
          <thead><tr><th>Name</th><th>Role</th><th>Remove</th></tr></thead>
          <tbody>
            {crew.map((m, i) => (
              <tr key={i}>
                <td><input value={m.name} placeholder="Full name" onInput={(e) => change((s) => void (s.crew[i].name = (e.target as HTMLInputElement).value))} /></td>
                <td><select value={m.role} onChange={(e) => change((s) => void (s.crew[i].role = (e.target as HTMLSelectElement).value))}>
                  {CREW_ROLES.map((r) => <option key={r}>{r}</option>)}
                </select></td>
                <td><button onClick={() => change((s) => void s.crew.splice(i, 1))}>Remove</button></td>
              </tr>
            ))}
          </tbody>
        </table>
        <button onClick={() => change((s) => void s.crew.push(newCrewMember(s.crew)))}>Add someone</button>
      </details>
      {(cams > 1 || folders.size > 1 || note !== null) && (
        <details open={note !== null || [...Object.values(state.value.cameraCredit), ...Object.values(state.value.cardCredit)].some((v) => v.trim())}>
          <summary>Who shot what (by camera or by card; a card beats its camera)</summary>
          {note && <p>{note}</p>}
          <CameraCredits />
          <CardCredits />
        </details>
      )}
    </>
  );
}

function CameraCredits() {
  return (
    <table aria-label="Photographer by camera">
      <thead><tr><th>Camera</th><th>Files</th><th>Photographer for this camera</th></tr></thead>
      <tbody>
        {cameraRows(cameraGroups.value).map(({ key, files: n }) => (
          <tr key={key}><td>{key}</td><td>{n}</td><td>
            <input value={state.value.cameraCredit[key] ?? ""} placeholder={credits.value.creator || "Same as above"}
              onInput={(e) => change((s) => void (s.cameraCredit[key] = (e.target as HTMLInputElement).value))} />
          </td></tr>
        ))}
      </tbody>
    </table>
  );
}

function CardCredits() {
  const byFolder = new Map<string, number>();
  const cameraOfFolder = new Map<string, string>();
  const groupOf = new Map(cameraGroups.value.flatMap((g) => g.files.map((f) => [f.path, g.key] as const)));
  for (const f of lists.value.files) {
    const folder = parentFolder(f.path);
    byFolder.set(folder, (byFolder.get(folder) ?? 0) + 1);
    const g = groupOf.get(f.path);
    if (g && !cameraOfFolder.has(folder)) cameraOfFolder.set(folder, cameraKeyOf(g));
  }
  const label = (folder: string) => {
    const root = state.value.folders.find((r) => isInsideFolder(folder, r));
    // A job folder chosen with a final separator names the same folder.
    return root ? baseName(root) + folder.slice(root.replace(/(?<=.)[\\/]+$/, "").length) : folder;
  };
  return (
    <table aria-label="Photographer by card">
      <thead><tr><th>Card or folder</th><th>Files</th><th>Photographer for this card</th></tr></thead>
      <tbody>
        {[...byFolder].map(([folder, n]) => (
          <tr key={folder}><td>{label(folder)}</td><td>{n}</td><td>
            <input value={state.value.cardCredit[folder] ?? ""}
              placeholder={cardPlaceholder(state.value.cameraCredit[cameraOfFolder.get(folder) ?? ""], credits.value.creator)}
              onInput={(e) => change((s) => void (s.cardCredit[folder] = (e.target as HTMLInputElement).value))} />
          </td></tr>
        ))}
      </tbody>
    </table>
  );
}

/** The small pictures of one group: previews, else quick pictures of its first, middle and last file. */
function GroupPicturesRow({ members }: { members: { f: MediaRecord }[] }) {
  void quickPicturesMade.value;
  const outDir = state.value.outDir;
  const previews = keywords.value.previews as Record<string, { preview?: string } | undefined>;
  const files = members.map((m) => ({ path: m.f.path, clip: isClip(m.f), durationSec: isClip(m.f) ? (m.f as { durationSec?: number }).durationSec : undefined }));
  const pics = groupPictures(files, (p) => previews[p]?.preview || undefined, quickPictures);
  const ask = outDir && pics.wanted.length ? pics.wanted : [];
  useEffect(() => {
    if (ask.length) quickPictures.want(ask);
  });
  const name = new Map(members.map((m) => [m.f.path, m.f.fileName]));
  return (
    <div class="group-pictures" aria-label="Pictures of this group">
      {pics.shown.map(([path, pic]) => <img key={path} src={assetUrl(pic)} alt={name.get(path) ?? ""} loading="lazy" />)}
      {pics.wanted.length > 0 && <span class="muted">{outDir ? QUICK_TEXTS.making : QUICK_TEXTS.noFolder}</span>}
    </div>
  );
}

type PictureGroup = PlaceCluster<{ f: MediaRecord; at: { lat: number; lon: number } }>;

/** One group of pictures shot together: what it holds, its name field, and names to pick from. */
// "Name it" on an empty field would otherwise do nothing at all.
const NAME_FIRST = "Type a name for this place first.";

function PlaceGroupItem({ g, n, draft, found, unnamed, onDraft, onDraftDone, onName, onNearby, onPick }: {
  g: PictureGroup; n: number; draft: string; found: NearbyPlace[] | string | undefined; unnamed: boolean;
  onDraft: (text: string) => void; onDraftDone: (text: string) => void; onName: () => void; onNearby: () => void; onPick: (text: string) => void;
}) {
  const clipsN = g.members.filter((m) => isClip(m.f)).length;
  const days = g.members.map((m) => (m.f.captured ?? "").slice(0, 10).replace(/:/g, "-")).filter(Boolean).sort();
  const when = !days.length ? "no date" : days[0] === days[days.length - 1] ? days[0] : `${days[0]} to ${days[days.length - 1]}`;
  const held = new Set(places().map((p) => p.name.trim().toLowerCase()));
  const before = [...new Set(presets.value.flatMap((p) => p.namedPlaces.map((n) => n.name)))].filter((n) => !held.has(n.trim().toLowerCase()));
  return (
    <li aria-label={`Group ${n}`}>
      <strong>Group {n}</strong>{" "}
      <span class="muted">{plural(g.members.length - clipsN, "photo")}, {plural(clipsN, "clip")} · {when} · about {acrossM(g.spread)} m across</span>
      <GroupPicturesRow members={g.members} />
      <div class="row">
        <input placeholder="e.g. Zevuvo Estate" value={draft}
          onInput={(e) => onDraft((e.target as HTMLInputElement).value)}
          onChange={(e) => onDraftDone((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === "Enter" && onName()} />
        <button onClick={onName}>Name it</button>
        <button onClick={onNearby}>What's nearby?</button>
      </div>
      {unnamed && <p class="muted" role="alert">{NAME_FIRST}</p>}
      {before.length > 0 && (
        <div class="chips">
          {before.map((n) => (
            <button key={n} title="A place you've named for this client before" onClick={() => onPick(n)}>{n}</button>
          ))}
        </div>
      )}
      {typeof found === "string" && <p class="muted">{found}</p>}
      {Array.isArray(found) && (
        <div class="chips">
          {found.map((n) => (
            <button key={n.name} title={`${n.kind}, ${Math.round(n.distanceM)} m away (OpenStreetMap)`}
              onClick={() => onPick(n.name)}>
              {n.name} {n.distanceM < 1000 ? `${Math.round(n.distanceM)} m` : `${(n.distanceM / 1000).toFixed(1)} km`}
            </button>
          ))}
        </div>
      )}
    </li>
  );
}

function NamePlacesBlock() {
  const [distance, setDistance] = useState(400);
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  // The map's labels follow a draft once it is typed out, not per key: a new label refits the map's view.
  const [mapDrafts, setMapDrafts] = useState<Record<string, string>>({});
  const [nearby, setNearby] = useState<Record<string, NearbyPlace[] | string>>({});
  const [unnamed, setUnnamed] = useState<string | null>(null);
  const outDir = state.value.outDir;
  quickPictures.within(`${jobPath.value}\n${outDir}`);
  const w = world.value;
  const files = lists.value.files;
  const positioned = files
    .map((f) => ({ f, at: namedPositionOf(f, w.pinOf, w.trackMatchOf) }))
    .filter((x): x is { f: typeof x.f; at: { lat: number; lon: number } } => x.at !== null);
  if (!positioned.length) {
    return <p class="muted">No file has a position yet. Add a GPS track or drop pins in the map step first; then the groups of pictures shot together show up here to be named.</p>;
  }
  const free = positioned.filter((x) => !namedPlaceAt(w.places, x.at.lat, x.at.lon));
  const groups = clusterPositions(free, (x) => x.at, distance);
  const shownGroups = groups.slice(0, GROUPS_SHOWN);
  const draftOf = (g: (typeof groups)[number]) => drafts[draftKey(g)] ?? w.pinOf(g.members[0].f.path)?.name ?? "";
  const colourOf = new Map(cameraGroups.value.flatMap((g) => g.files.map((f) => [f.path, g.colour] as const)));
  const layers = placesMapLayers(
    positioned.map((x) => ({ path: x.f.path, fileName: x.f.fileName, at: x.at, inFile: x.f.lat !== null && x.f.lon !== null, colour: colourOf.get(x.f.path) ?? "#888" })),
    referencePhotos.value, w.places, shownGroups,
    (_, i) => mapDrafts[draftKey(shownGroups[i])] ?? w.pinOf(shownGroups[i].members[0].f.path)?.name ?? "",
  );
  const l = located.value;
  const name = (g: (typeof groups)[number]) => {
    const key = draftKey(g);
    const text = draftOf(g).trim();
    setUnnamed(text ? null : key);
    if (!text) return;
    nameGroupNow(g, text);
    setDrafts({ ...drafts, [key]: "" });
  };
  const pick = (key: string, text: string) => {
    setDrafts({ ...drafts, [key]: text });
    setMapDrafts({ ...mapDrafts, [key]: text });
  };
  const lookNearby = async (key: string, g: (typeof groups)[number]) => {
    setNearby({ ...nearby, [key]: "Looking…" });
    try {
      const found = await commandClient.nearbyNames(Number(g.lat.toFixed(2)), Number(g.lon.toFixed(2)), 2500, credits.value.email || credits.value.website);
      setNearby({ ...nearby, [key]: found.length ? found.slice(0, 12) : "OpenStreetMap has no named places within 2 km." });
    } catch (e) {
      setNearby({ ...nearby, [key]: `Couldn't reach OpenStreetMap. ${errorText(e)}` });
    }
  };
  return (
    <section aria-label="Name the places">
      <h3>Name the places</h3>
      <label>Group pictures within{" "}
        <select value={distance} onChange={(e) => setDistance(Number((e.target as HTMLSelectElement).value))}>
          {GROUP_DISTANCES.map((d) => <option key={d} value={d}>{d < 1000 ? `${d} m` : `${d / 1000} km`}</option>)}
        </select>{" "}of each other
      </label>
      <LocationMap track={l.merged} gaps={l.gaps} dots={layers.dots} pins={layers.pins} areas={layers.areas} />
      {!groups.length && <p class="muted">Every file with a position is inside a named place.</p>}
      {groups.length > GROUPS_SHOWN && <p class="muted">Showing the 40 biggest groups. Group pictures over a wider distance to get fewer.</p>}
      <ol class="place-groups">
        {shownGroups.map((g, i) => {
          const key = draftKey(g);
          return (
            <PlaceGroupItem key={key} g={g} n={i + 1} draft={draftOf(g)} found={nearby[key]} unnamed={unnamed === key}
              onDraft={(text) => setDrafts({ ...drafts, [key]: text })} onDraftDone={(text) => setMapDrafts({ ...mapDrafts, [key]: text })}
              onName={() => name(g)} onNearby={() => void lookNearby(key, g)} onPick={(text) => pick(key, text)} />
          );
        })}
      </ol>
    </section>
  );
}

function NamedPlacesTable() {
  const list = places();
  if (!list.length) return null;
  const counts = new Map<string, number>();
  const w = world.value;
  for (const f of lists.value.files) {
    const at = namedPositionOf(f, w.pinOf, w.trackMatchOf);
    const p = at && namedPlaceAt(list, at.lat, at.lon);
    if (p) counts.set(p.id, (counts.get(p.id) ?? 0) + 1);
  }
  const edit = (i: number, fn: (p: NamedPlace) => void) => {
    const next = list.map((p) => ({ ...p }));
    fn(next[i]);
    setPlaces(next);
  };
  const client = state.value.client.trim();
  return (
    <>
      <table aria-label="Named places">
        <thead><tr><th>Name</th><th>Shape</th><th>Files in it</th><th title="Keep exact positions in this place out of exports">Sensitive</th><th>Remove</th></tr></thead>
        <tbody>
          {list.map((p, i) => (
            <tr key={p.id}>
              <td><input value={p.name} onInput={(e) => edit(i, (q) => void (q.name = (e.target as HTMLInputElement).value))} /></td>
              <td>{p.polygon && p.polygon.length >= 3 ? boundaryLabel(p.polygon) : (
                <label>Within <input type="number" step={50} min={50} value={p.radiusM}
                  onChange={(e) => edit(i, (q) => void (q.radiusM = Math.max(50, Math.round(Number((e.target as HTMLInputElement).value) / 50) * 50 || 50)))} /> m</label>
              )}</td>
              <td>{counts.get(p.id) ?? 0}</td>
              <td><input type="checkbox" checked={!!p.sensitive} onChange={(e) => edit(i, (q) => {
                if ((e.target as HTMLInputElement).checked) q.sensitive = true;
                else delete q.sensitive;
              })} /></td>
              <td><button onClick={() => setPlaces(list.filter((_, j) => j !== i))}>Remove</button></td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="muted">
        Where places overlap, a drawn boundary beats a circle and the smaller boundary wins, so a factory inside an estate keeps its own name.
        {client ? ` Update the "${client}" preset above to keep these for the next job.` : " Save a client preset above to keep these for the next job."}
        {" Then look up place names below to apply them."}
      </p>
      {fieldFolderKnown.value && (
        <p><button onClick={() => void sendPlacesToField()}>Send these places to Mavikord Field</button>{" "}
          <span class="muted">Field shows "You're in …" and can guide you to them.</span></p>
      )}
    </>
  );
}

async function chooseBoundaries(): Promise<void> {
  const picked = await choosePaths({ title: IMPORT_TEXTS.title, filters: [IMPORT_TEXTS.filter] });
  if (!picked[0]) return;
  const next = await importBoundaries(picked[0], baseName(picked[0]), places(), {
    readers: boundaryReaders(), readText: (p) => commandClient.readTextFile(p),
    readShapefile: (p) => commandClient.readShapefile(p), log: logActivity,
  });
  if (next) setPlaces(next);
}

function PlaceGroupsTable() {
  const s = state.value;
  const n = new Map<string, number>();
  for (const f of lists.value.files) {
    const k = s.photoPlace[f.path];
    if (k && s.placeGroups[k]) n.set(k, (n.get(k) ?? 0) + 1);
  }
  const rows = [...n].sort((a, b) => b[1] - a[1]);
  const positioned = lists.value.files.filter((f) => namedPositionOf(f, world.value.pinOf, world.value.trackMatchOf)).length;
  const edit = (key: string, field: keyof PlaceGroup, v: string) =>
    change((st) => void ((st.placeGroups[key] as unknown as PlaceGroup)[field] = v));
  return (
    <section aria-label="Place names">
      <h3>Place names</h3>
      <label><input type="checkbox" checked={s.findParks} onChange={(e) => change((st) => void (st.findParks = (e.target as HTMLInputElement).checked))} />{" "}
        Also find the national park or reserve each photo was taken in</label>
      <p><button disabled={busy() || !positioned} onClick={() => void lookUpPlaces()}>
        {rows.length ? "Look up again" : `Look up places for ${positioned} photos`}
      </button></p>
      {rows.length > 0 && (
        <table aria-label="Place groups">
          <thead><tr><th>Photos</th><th>Country</th><th>Code</th><th>Region</th><th>Town or area</th><th>Park or location</th></tr></thead>
          <tbody>
            {rows.map(([key, count]) => {
              const g = s.placeGroups[key] as unknown as PlaceGroup;
              const cell = (field: keyof PlaceGroup) => (
                <td><input value={g[field]} onInput={(e) => edit(key, field, (e.target as HTMLInputElement).value)} /></td>
              );
              return <tr key={key}><td>{count}</td>{cell("country")}{cell("countryCode")}{cell("state")}{cell("city")}{cell("location")}</tr>;
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

function SensitiveBlock() {
  const s = state.value;
  const p = s.protection;
  const [wordsText, setWordsText] = useState(p.words.join(", "));
  const set = (fn: (q: typeof p) => void) => change((st) => fn(st.protection));
  const w = world.value;
  const reasons = new Map<string, number>();
  let n = 0;
  if (p.on) {
    for (const f of lists.value.files) {
      const r = sensitivityOf(f, w);
      if (r) {
        n++;
        reasons.set(r, (reasons.get(r) ?? 0) + 1);
      }
    }
  }
  const stillsToProtect = p.on && p.inFiles ? sensitiveStills().length : 0;
  return (
    <section aria-label="Sensitive locations">
      <h3>Sensitive locations</h3>
      <label><input type="checkbox" checked={p.on} onChange={(e) => set((q) => void (q.on = (e.target as HTMLInputElement).checked))} /> Protect</label>
      <p>
        Exact positions of rhino, dens, nests or private land stay in this job. Exports, file lists and the shoot report get{" "}
        <select value={p.mode} onChange={(e) => set((q) => void (q.mode = (e.target as HTMLSelectElement).value as typeof q.mode))}>
          <option value="round">a position rounded to about 11 km</option>
          <option value="remove">no position at all</option>
        </select>
        . A file is sensitive when it's in a place ticked Sensitive above, or its keywords or caption mention one of these words:
      </p>
      <input aria-label="Sensitive words" value={wordsText} onInput={(e) => setWordsText((e.target as HTMLInputElement).value)}
        onBlur={() => set((q) => void (q.words = wordsText.split(",").map((x) => x.trim()).filter(Boolean)))} />
      <label><input type="checkbox" checked={p.inFiles} onChange={(e) => set((q) => void (q.inFiles = (e.target as HTMLInputElement).checked))} />{" "}
        Also protect the GPS written into the photos themselves (done automatically after Write GPS)</label>
      {p.on && (
        <p class="muted">{n
          ? `${plural(n, "file is", "files are")} protected: ${[...reasons].slice(0, 6).map(([r, c]) => `${c} ${r}`).join(", ")}`
          : "No files are sensitive yet."}</p>
      )}
      {stillsToProtect > 0 && <button disabled={busy()} onClick={() => void protectPhotosNow()}>Protect the photos now</button>}
    </section>
  );
}

const localInput = (ms: number) => new Date(ms).toISOString().slice(0, 16);
const fromInput = (text: string) => (text ? Date.parse(`${text}:00Z`) : NaN);

function ReleaseRow({ r }: { r: FieldRelease }) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [note, setNote] = useState("");
  const cover = (state.value.releaseCovers[r.id] ?? {}) as ReleaseCover;
  const covered = releaseCoverOf(r);
  const setCover = (fn: (c: ReleaseCover) => void) => change((s) => {
    const c = { ...((s.releaseCovers[r.id] ?? {}) as ReleaseCover) };
    fn(c);
    s.releaseCovers[r.id] = c as never;
  });
  const files = lists.value.files;
  return (
    <>
      <tr>
        <td>{r.ref}</td>
        <td>{r.name || r.subject || "(no name)"} · {RELEASE_KIND_LABELS[r.kind]}{r.subject ? ` · ${r.subject}` : ""} · {new Date(r.t).toISOString().slice(0, 16).replace("T", " ")}</td>
        <td>{r.signed ? "Yes" : "Not signed"}</td>
        <td>{r.kind === "onCamera" ? `The clip named on the phone: ${r.clip || "none given"}` : (
          <>
            from <input type="datetime-local" value={localInput(cover.from ?? r.t - TWO_HOURS_MS)}
              onChange={(e) => { const t = fromInput((e.target as HTMLInputElement).value); if (!Number.isNaN(t)) setCover((c) => void (c.from = t)); }} />{" "}
            to <input type="datetime-local" value={localInput(cover.to ?? r.t + TWO_HOURS_MS)}
              onChange={(e) => { const t = fromInput((e.target as HTMLInputElement).value); if (!Number.isNaN(t)) setCover((c) => void (c.to = t)); }} />
          </>
        )}</td>
        <td>{covered.length}</td>
        <td><button onClick={() => setOpen(!open)}>{open ? "Done" : "Files…"}</button></td>
      </tr>
      {open && (
        <tr><td colSpan={6}>
          <ul>{covered.map((p) => (
            <li key={p}>{baseName(p)} <button onClick={() => setCover((c) => {
              c.remove = [...new Set([...(c.remove ?? []), p])];
              c.add = (c.add ?? []).filter((x) => x !== p);
            })}>Take out</button></li>
          ))}</ul>
          <input aria-label="Add a file by name" placeholder="A001C007 or DSC_1234" value={typed}
            onInput={(e) => setTyped((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              const f = fileByName(files, typed);
              if (!f) return setNote(noFileCalled(typed.trim()));
              setNote("");
              setTyped("");
              setCover((c) => {
                c.add = [...new Set([...(c.add ?? []), f.path])];
                c.remove = (c.remove ?? []).filter((x) => x !== f.path);
              });
            }} />
          {note && <p class="muted">{note}</p>}
          <button onClick={() => change((s) => void delete s.releaseCovers[r.id])}>Back to the default</button>
        </td></tr>
      )}
    </>
  );
}

function ReleasesBlock() {
  const releases = state.value.fieldReleases as unknown as FieldRelease[];
  if (!releases.length) return null;
  const unsigned = releases.filter((r) => !r.signed).length;
  return (
    <section aria-label="Releases">
      <h3>Releases</h3>
      <p>{releases.length} from Mavikord Field{unsigned ? `, ${unsigned} not signed` : ""}. Saved into the stills as IPTC PLUS model and property release fields with the credits; clips get them in their XMP sidecars, the shot log and the library manifest.</p>
      <table aria-label="Releases">
        <thead><tr><th>Ref</th><th>Release</th><th>Signed</th><th>Covers files shot</th><th>Files</th><th></th></tr></thead>
        <tbody>{releases.map((r) => <ReleaseRow key={r.id} r={r} />)}</tbody>
      </table>
      <p class="muted">A release covers the files shot from two hours before it was signed to two hours after, on the corrected clock; change the times, or take files out and add them by name. Consent given on camera covers the clip named on the phone. Files no release covers get no release fields (Mavikord never writes "None"). The signed forms themselves stay as PDFs on the phone: share them from Field's Releases.</p>
    </section>
  );
}

function SaveBlock() {
  const s = state.value;
  const n = plannedWrites().length;
  const flag = (key: "writeCredits" | "writePlaces" | "locationKeyword" | "keepExisting", label: string) => (
    <label><input type="checkbox" checked={s[key]} onChange={(e) => change((st) => void (st[key] = (e.target as HTMLInputElement).checked))} /> {label}</label>
  );
  return (
    <section aria-label="Save credits and places">
      {flag("writeCredits", "Write credits")}
      {flag("writePlaces", "Write place names")}
      {s.writePlaces && flag("locationKeyword", "Also add the named place (estate, camp, park) as a keyword")}
      {flag("keepExisting", "Don't replace values already in the files")}
      <p class="muted">Leica and Phase One cameras can store an artist and copyright set in the camera menu. Leave the box above unticked to replace those with the template.</p>
      {n ? (
        <button class="primary" disabled={busy()} onClick={() => void saveCreditsAndPlaces()}>{SAVE_TEXTS.button(s.writePlaces, n)}</button>
      ) : <p class="muted">{SAVE_TEXTS.nothing(s.writePlaces)}</p>}
      <SaveProgress />
      <CreditsFailureList />
    </section>
  );
}

/** The running write's count and a bar that moves while ExifTool works through a batch, then what it said. */
function SaveProgress() {
  const t = busyTask.value;
  if (t?.what === "writingPlaces") {
    const p = t.progress;
    return (
      <p role="status" class="save-progress">
        {SAVE_TEXTS.writing(p?.done ?? 0, p?.total ?? plannedWrites().length)} <progress />
      </p>
    );
  }
  const said = creditsSaid.value;
  if (!said.length) return null;
  return <div role="status" class="save-result">{said.map((l, i) => <p key={i} class={l.tone === "info" ? "" : l.tone}>{l.text}</p>)}</div>;
}

export function CreditsStep() {
  useEffect(() => {
    void loadPlacesFiles();
    void refreshFieldInfo();
  }, []);
  return (
    <div class="credits-step">
      <p class="muted">Add the photographer's credit and copyright, and place names looked up from each photo's GPS. Both are written into the raw files.</p>
      <ClientBlock />
      <CreditsBlock />
      <CrewBlock />
      <NamePlacesBlock />
      <NamedPlacesTable />
      {shown("shapes") && <p><button disabled={busy()} onClick={() => void chooseBoundaries()}>Import boundaries (KML, GeoJSON or shapefile)…</button></p>}
      <PlaceGroupsTable />
      {shown("protect") && <SensitiveBlock />}
      <ReleasesBlock />
      <SaveBlock />
    </div>
  );
}
