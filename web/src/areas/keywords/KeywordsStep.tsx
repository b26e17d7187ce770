// Step 6, "Keywords & captions": where keywords come from, the checks before anything leaves,
// the tagging run, what left this computer, and the review of every card.
import { computed } from "@preact/signals";
import { PickButton } from "../picker/PickBlock";
import { useEffect, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { askConfirm } from "../../client/native";
import { assetUrl, baseName } from "../../client/paths";
import { loadClientPresets, presets, protectPhotosNow, world } from "../../job/places/step";
import type { PreviewRecord } from "../../job/previews/plan";
import { isClip, jpegTwins } from "../../job/records";
import { findShots } from "../../job/people/shots";
import { writeInstructionsFromBrief } from "../../job/tagging/instructions";
import {
  addKeyword, addWords, approveMany, canRedo, canUndo, editTags, giveStars, redo, remember, removeKeyword, removeWord, replaceWord, setApproved, setText,
  tally, tidySpellings, undo,
} from "../../job/tagging/review";
import { applyKeywordList } from "../../job/tagging/keywordList";
import { showToast } from "../../shell/toast";
import {
  GENERAL_PRESET, NATURE_PRESET, effectiveSource, keywordKey, onceEach, promptVersion, sentLogSummary, starsOf, tagButtonText, usesEngine, usesGemini,
  type SentLogEntry, type TagRecord,
} from "../../job/tagging/rules";
import {
  TAG_TEXTS, TAGGING_STEP, blockedBy, clientList, engine, geminiGate, keyStatus, madeSensitive, saveSentLog, stoppedBy, tagPreviews, taggingFiles,
} from "../../job/tagging/run";
import { change, changeKeywords, groups as cameraGroupsOf, jobPath, keywords, lists, loading, offloadRecords, ownWrites, state } from "../../job/store";
import { offloadBadge } from "../../job/offloadCheck";
import { clipFacts, clipLength } from "../../job/clipFacts";
import { placeLabel } from "../../job/places/sensitive";
import type { MhlRecord } from "../../client/answers/offload";
import { busyTask, logActivity } from "../../shell/activity";
import { Pager } from "../../shell/Pager";
import { CATALOGUE, featureShown, stepName } from "../../shell/features";
import { clipsToTranscribe, transcribeClips } from "../../job/tagging/transcribe";
import { settleSentLog } from "../../job/tagging/sentLog";
import { goStep, goView, lookView, visible } from "../../shell/navigation";
import { appFiles } from "../../shell/settings";
import { FailureList } from "../failures/FailureList";
import { PeoplePanel } from "./PeoplePanel";
import "./keywords.css";
import { ModelPanel } from "../settings/ModelPanel";

const PAGE = 40;
const ORIGINS: Record<string, string> = {
  brief: "written from your shoot description", nature: "natural history preset", edited: "edited by hand", general: "general preset",
};
const BRIEF_PLACEHOLDER = "Example: Project Vadivu for Ruzi City (Ruzi Coffee): six coffee estates they own or manage, plus all the processing. Pickers, estate managers and factory staff at work; nurseries, picking, pulping, fermentation, drying beds, milling, grading, cupping. Estates: Ruzi, Zevuvo, Dudaz, Vevaz, Ziduriru, Rororar (name one only when a sign or the GPS makes it clear). Stills from Phase One and Leica; video from the FX6, FX3, DJI action cam and GoPro; aerials from the Inspire 3 and Mavic 3 Pro.";

const tagsNow = () => keywords.value.tags as Record<string, TagRecord>;
// Worked out once for every card on the page, and again only when the job's writes change.
const ownWritten = computed(ownWrites);

// The job's raw + JPEG pairs, worked out once per change of the job's files rather than once per
// card on the page and again for each count above the cards.
const jobTwins = computed(() => jpegTwins(lists.value.all));
const jobTwinSet = computed(() => new Set(jobTwins.value));

/** The JPEG the camera wrote beside a raw, when the job pairs them. */
function twinOf(path: string): string | null {
  const stem = path.replace(/\.[^./\\]+$/, "").toLowerCase();
  const twins = jobTwins.value;
  return twins.find((j) => j !== path && j.replace(/\.[^./\\]+$/, "").toLowerCase() === stem) ?? null;
}

async function setInstructions(text: string, from: string): Promise<void> {
  const doc = keywords.value;
  if (doc.promptFrom === "edited" && doc.prompt.trim() && doc.prompt !== text) {
    const ok = await askConfirm("Replace the instructions you edited by hand?", { title: "Replace instructions", kind: "warning", okLabel: "Replace", cancelLabel: "Cancel" });
    if (!ok) return;
  }
  changeKeywords((d) => {
    d.prompt = text;
    d.promptFrom = from as typeof d.promptFrom;
  });
}

async function writeFromBrief(setWriting: (b: boolean) => void): Promise<void> {
  setWriting(true);
  try {
    await writeInstructionsFromBrief((text) => setInstructions(text, "brief"));
  } finally {
    setWriting(false);
  }
}

function Setup() {
  const doc = keywords.value;
  const key = keyStatus.value;
  const [writing, setWriting] = useState(false);
  const tagged = Object.keys(doc.tags).length > 0;
  const origin = ORIGINS[doc.promptFrom] ?? ORIGINS.edited;
  const keyLine = key.saved ? ` · Gemini key ${key.label ?? ""} ending ${key.ending ?? ""}`.replace("key  ending", "key ending") : " · Gemini (optional extra): not set up";
  return (
    <details open={!tagged} class="setup">
      <summary>Setup{keyLine} · instructions: {origin}</summary>
      <p>
        {key.saved
          ? `Using ${key.label ? `${key.label}'s` : "the saved Gemini key"}${key.label ? " Gemini key" : ""}, ending ${key.ending ?? ""}.`
          : `Gemini is an optional extra. With your own Google key it writes captions, headlines, speech transcripts and keywords to your brief. Without it, ${engine.value ? "Mavikord finds keywords on this computer for free, and " : ""}positions, places, credits, the shoot report and every export work just the same.`}{" "}
        <button onClick={() => goView("settings")}>{key.saved ? "Change key" : "Add Gemini (optional)"}</button>
      </p>
      <label>About this shoot <span class="muted">Gemini writes its tagging instructions from this</span>
        <textarea rows={4} placeholder={BRIEF_PLACEHOLDER} value={doc.brief}
          onChange={(e) => changeKeywords((d) => void (d.brief = (e.target as HTMLTextAreaElement).value))} />
      </label>
      <p class="muted">Say who it's for, what's being photographed, the places and names you want in the keywords, and anything to leave out. The clearer this is, the better the keywords.</p>
      <div class="row">
        <button disabled={!key.saved || !doc.brief.trim() || writing || busyTask.value !== null} onClick={() => void writeFromBrief(setWriting)}>
          {writing ? "Writing…" : doc.promptFrom === "brief" ? "Write the instructions again" : "Write the instructions from this"}
        </button>
        <button onClick={() => void setInstructions(GENERAL_PRESET, "general")}>General preset</button>
        <button onClick={() => void setInstructions(NATURE_PRESET, "nature")}>Natural history preset</button>
      </div>
      <label>Instructions sent with each image ({origin})
        <textarea rows={6} value={doc.prompt} onInput={(e) => changeKeywords((d) => { d.prompt = (e.target as HTMLTextAreaElement).value; d.promptFrom = "edited"; })} />
      </label>
    </details>
  );
}

/** What leaves this computer for keywords, as the README's list of connections says it. */
export const PRIVACY_TEXT =
  "Keywords on this computer send nothing anywhere. Gemini gets each preview with the instructions, the keywords you approve most, the capture time, the position and place name and a clip's speech summary (rounded or withheld for sensitive places; previews and instructions only on a confidential job), and only when you tag with it; every call goes into the log of what left this computer.";

function SourceChoice() {
  const settings = appFiles.keywords.value.value;
  const eng = engine.value;
  const save = (next: typeof settings) => void appFiles.keywords.save(next);
  return (
    <section aria-label="Keywords from">
      <label>Keywords from{" "}
        <select value={settings.source} onChange={(e) => save({ ...settings, source: (e.target as HTMLSelectElement).value as typeof settings.source })}>
          <option value="auto">Automatic: {keyStatus.value.saved || !eng ? "Gemini" : "on this computer"}</option>
          <option value="local" disabled={!eng}>On this computer (free, private)</option>
          <option value="gemini">Gemini</option>
          <option value="both" disabled={!eng}>Both</option>
        </select>
      </label>
      <p class="muted">{PRIVACY_TEXT}</p>
      {eng && eng !== "picture model" && (
        <label>Lowest confidence{" "}
          <input type="number" min={0.05} max={0.95} step={0.05} value={settings.min}
            onChange={(e) => { const v = Number((e.target as HTMLInputElement).value); if (v > 0 && v < 1) save({ ...settings, min: v }); }} />
        </label>
      )}
    </section>
  );
}

function Confidential() {
  const s = state.value;
  return (
    <section aria-label="Confidential job">
      <label><input type="checkbox" checked={s.confidential} onChange={(e) => change((st) => void (st.confidential = (e.target as HTMLInputElement).checked))} />{" "}
        <strong>Confidential job</strong>: send Gemini the previews only, with no position, place name, capture time or speech; no transcripts; and nothing at all unless the key is confirmed as Google's paid tier.</label>
      <p class="muted"> For a commissioner's unreleased material, or a client who asks. Sensitive places are already protected on every job: their positions go to Gemini and OpenStreetMap rounded or not at all, and their names are withheld.
        {s.confidential && appFiles.geminiTier.value.value.tier !== "paid" ? " The Gemini key isn't confirmed as paid yet (Gemini key settings)." : ""}</p>
    </section>
  );
}

function TagButtons() {
  const settings = appFiles.keywords.value.value;
  const key = keyStatus.value;
  const source = effectiveSource(settings.source, key.saved, engine.value);
  const gemini = usesGemini(source);
  const local = usesEngine(source);
  const files = lists.value.files;
  const previews = keywords.value.previews;
  const twins = jobTwinSet.value;
  const owed = taggingFiles(files, previews, keywords.value.tags, twins, false);
  const everything = taggingFiles(files, previews, keywords.value.tags, twins, true);
  // Words given by hand are no tagging: with only those, nothing is "remaining" yet.
  const anyTagged = Object.values(keywords.value.tags).some((t) => !(t as { byHand?: boolean } | undefined)?.byHand);
  const busy = busyTask.value !== null;
  let reason: string | null = null;
  if (gemini && !key.saved) reason = engine.value ? "Choose keywords from this computer (free), or add Gemini as an optional extra (Setup above)." : "AI keywords need Gemini, an optional extra (Setup above). Skip this step if you don't want them: nothing else depends on it.";
  else if (local && !engine.value) reason = TAG_TEXTS.needsModel;
  else if (gemini && !keywords.value.prompt.trim()) reason = "The instructions are empty: choose a preset or write them from the shoot description (Setup above).";
  else if (!everything.length) reason = "Previews are still being made.";
  const retag = async () => {
    const n = everything.length;
    const r = everything.filter((f) => { const t = tagsNow()[f.path]; return t && (t.approved || t.written); }).length;
    const text = `${gemini ? "Ask Gemini again" : "Find keywords again"} for all ${n} previews? Every keyword list${gemini ? " and caption" : ""} is replaced${r ? `, including ${r} you approved or wrote` : ""}${gemini ? ", and each one is a new Gemini request" : ""}. You can undo the replacement afterwards.`;
    if (!(await askConfirm(text, { title: TAG_TEXTS.retagTitle, kind: "warning", okLabel: `Retag ${n}`, cancelLabel: "Cancel" }))) return;
    remember();
    void tagPreviews(true);
  };
  return (
    <section aria-label="Tagging">
      {reason ? <p class="notice">{reason}</p> : !owed.length ? <p>Every preview is tagged.</p> : (
        <button class="primary" disabled={busy} onClick={() => void tagPreviews()}>
          {tagButtonText(owed.length, anyTagged)}
        </button>
      )}
      {!reason && anyTagged && <button disabled={busy} onClick={() => void retag()}>Retag everything</button>}
      {gemini && !reason && <p class="muted">Gemini also gets the keywords you've approved most often, so new tags match them.</p>}
      {blockedBy.value && <p class="notice warn" role="alert">{blockedBy.value}</p>}
      {stoppedBy.value && (
        <div class="callout warn" role="alert"><p><strong>{TAG_TEXTS.callout(stoppedBy.value)}</strong></p><p>{TAG_TEXTS.calloutMore}</p></div>
      )}
      {madeSensitive.value > 0 && (
        <p class="notice">{TAG_TEXTS.sensitiveInFiles(madeSensitive.value)}{" "}
          <button disabled={busy} onClick={() => void protectPhotosNow().then(() => void (madeSensitive.value = 0))}>Protect the photos now</button></p>
      )}
    </section>
  );
}

function ShotLists() {
  const clips = lists.value.files.filter((f) => isClip(f) && !(f as { audioOnly?: boolean }).audioOnly);
  if (!clips.length) return null;
  return (
    <section aria-label="Shot lists on this computer">
      <h3>Shot lists on this computer <span class="muted">No Gemini needed</span></h3>
      <button disabled={busyTask.value !== null} onClick={() => void findShots(clientList())}>Find shots in {clips.length} clips</button>
    </section>
  );
}

function Speech() {
  const all = lists.value.files.filter((f) => isClip(f) && (f as { hasAudio?: boolean }).hasAudio !== false);
  const feature = CATALOGUE.find((f) => f.key === "transcribe");
  if (!all.length || (feature && !featureShown(feature, lookView.value))) return null;
  const left = clipsToTranscribe().length;
  const done = all.length - all.filter((f) => !(f.path in keywords.value.transcripts)).length;
  return (
    <section aria-label="Speech in clips">
      <h3>Speech in clips</h3>
      <p class="muted">{done} of {all.length} clips with sound written out</p>
      <p class="muted">Interviews and pieces to camera: Gemini writes out what's said, with speakers, and a one-line summary. Both go into the shot log, so the edit can search them, and clips tagged after this get a caption that knows what was said. Clips stay untouched.</p>
      {keyStatus.value.saved
        ? left > 0 && <button disabled={busyTask.value !== null} onClick={() => void transcribeClips()}>Transcribe {left} clip{left === 1 ? "" : "s"} with sound</button>
        : <p class="muted">Transcribe needs a Gemini key.</p>}
    </section>
  );
}

/** The client's keywords for every file, offered for the files already tagged. */
function ClientKeywords() {
  const s = state.value;
  const preset = presets.value.find((p) => p.name.toLowerCase() === s.client.trim().toLowerCase());
  const words = preset?.keywords ?? [];
  const tagged = Object.entries(tagsNow()).filter(([, t]) => !t.error).map(([p]) => p);
  if (!words.length || !tagged.length) return null;
  return <p>Client keywords: {words.join(", ")}. <button onClick={() => addWords(tagged, words)}>Add them to every tagged file</button></p>;
}

function SentLog() {
  const log = state.value.sentLog as unknown as SentLogEntry[];
  return (
    <p class="muted">{sentLogSummary(log)} {log.length > 0 && <button onClick={() => void saveSentLog()}>Save the log…</button>}</p>
  );
}

function Stars({ path }: { path: string }) {
  const n = starsOf(tagsNow()[path], state.value.picks[path]);
  return (
    <span class="stars" aria-label={`${n} stars`}>
      {[1, 2, 3, 4, 5].map((i) => <button key={i} class="link" onClick={() => giveStars(path, i, n)}>{i <= n ? "★" : "☆"}</button>)}
    </span>
  );
}

const dayTime = (captured: string | null | undefined) => {
  const m = /^\d{4}[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2})/.exec(captured ?? "");
  return m ? `${m[2]}/${m[1]} ${m[3]}:${m[4]}` : "";
};

function Card({ path }: { path: string }) {
  const t = tagsNow()[path];
  const pv = keywords.value.previews[path] as PreviewRecord | undefined;
  const file = lists.value.all.find((f) => f.path === path);
  const [word, setWord] = useState("");
  const pictures = pv?.frames?.length ? pv.frames : pv ? [pv.preview] : [];
  const twin = twinOf(path);
  const list = clientList();
  const inFile = (file?.keywords ?? []).filter((w) => !t?.keywords.some((k) => k.toLowerCase() === w.toLowerCase()));
  const speech = keywords.value.transcripts[path] as { summary?: string; transcript?: string } | undefined;
  const cutaways = (t?.shots ?? []).filter((s) => /^cutaway/i.test(s.text)).length;
  const place = file ? placeLabel(file, world.value) : "";
  const badge = offloadBadge(offloadRecords.value[path] as MhlRecord | undefined, ownWritten.value);
  const facts = file && isClip(file) ? [clipLength((file as { durationSec?: number }).durationSec), clipFacts(file)].filter(Boolean).join(" · ") : "";
  return (
    <div class={`tag-card${t?.error ? " failed" : ""}`} data-path={path}>
      <div class="strip">{pictures.slice(0, pictures.length > 1 ? 6 : 1).map((p) => <img key={p} src={assetUrl(p)} alt="" loading="lazy" />)}</div>
      <p><strong>{baseName(path)}</strong>
        {twin && <span class="badge" title={`Shot as raw + JPEG: ${baseName(twin)} gets the same keywords, caption and stars.`}> RAW+JPG</span>}
        {t?.written ? " · Saved" : ""} <span class="muted">{dayTime(file?.captured)}</span>
        {place && <span class="muted place"> · {place}</span>}
        {badge && <span class={`badge offload ${badge.tone}`} title={badge.title}> {badge.text}</span>}</p>
      {facts && <p class="muted clip-facts">{facts}</p>}
      <Stars path={path} />
      {t?.error ? <p class="error">{t.error}</p> : t && (
        <>
          <ul class="chips">{t.keywords.map((w) => {
            const outside = !!list && !list.list.lookup.has(keywordKey(w));
            return <li key={w} class={outside ? "outside" : ""} title={outside ? "Not in the client's keyword list" : undefined}>{w} <button class="link" aria-label={`Remove ${w}`} onClick={() => removeKeyword(path, w)}>×</button></li>;
          })}</ul>
          {inFile.length > 0 && (
            <p class="muted">Already in the file: {inFile.map((w) => <button key={w} class="link" title={`Add "${w}" to this file's keywords`} onClick={() => addKeyword(path, w)}>+ {w}</button>)}</p>
          )}
          {file && isClip(file) && (
            <p class="muted">{speech ? `Speech: ${speech.summary || "transcript"}` : (file as { hasAudio?: boolean }).hasAudio === false ? "No speech in this clip" : ""}
              {t.shots?.length ? ` Shots: ${t.shots.length} segment${t.shots.length === 1 ? "" : "s"}${cutaways ? `, ${cutaways} cutaways` : ""}` : ""}</p>
          )}
          <form onSubmit={(e) => { e.preventDefault(); if (word.trim()) addKeyword(path, word); setWord(""); }}>
            <input placeholder="Add keyword" value={word} onInput={(e) => setWord((e.target as HTMLInputElement).value)} />
          </form>
          <label>Headline <input value={t.headline ?? ""} onChange={(e) => setText(path, "headline", (e.target as HTMLInputElement).value)} /></label>
          <textarea aria-label="Caption" value={t.caption} onChange={(e) => setText(path, "caption", (e.target as HTMLTextAreaElement).value)} />
          <button class={t.approved ? "approved" : "primary"} onClick={() => setApproved([path], !t.approved)}>{t.approved ? "✓ Approved" : "Approve"}</button>
        </>
      )}
    </div>
  );
}

type Show = "all" | "open" | "failed";

const typing = (e: KeyboardEvent) => {
  const t = e.target as HTMLElement | null;
  return !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
};

/** `allLabel` names the whole set: the tagged files, or every still of a job no tagger ran on. */
function BulkEdit({ selected, shown, tagged, allLabel = "All tagged" }: { selected: string[]; shown: string[]; tagged: string[]; allLabel?: string }) {
  const [scope, setScope] = useState<"selected" | "shown" | "all">(selected.length ? "selected" : shown.length ? "shown" : "all");
  const [add, setAdd] = useState("");
  const [chosen, setChosen] = useState<string | null>(null);
  const [rename, setRename] = useState("");
  const [all, setAll] = useState(false);
  const set = scope === "selected" ? selected : scope === "shown" ? shown : tagged;
  const n = set.length;
  const words = tally(set);
  const photos = (k: number) => `${k} photo${k === 1 ? "" : "s"}`;
  const list = clientList();
  return (
    <details class="bulk-edit">
      <summary>Bulk edit <span class="muted">add, replace or remove keywords across many files at once{selected.length ? ` · ${selected.length} selected` : ""}</span></summary>
      <div class="row">
        {selected.length > 0 && <label><input type="radio" checked={scope === "selected"} onChange={() => setScope("selected")} /> Selected ({selected.length})</label>}
        {shown.length > 0 && <label><input type="radio" checked={scope === "shown"} onChange={() => setScope("shown")} /> Shown ({shown.length})</label>}
        <label><input type="radio" checked={scope === "all"} onChange={() => setScope("all")} /> {allLabel} ({tagged.length})</label>
      </div>
      <form onSubmit={(e) => { e.preventDefault(); if (addWords(set, add.split(",")) >= 0) setAdd(""); }}>
        <input placeholder="Keywords, comma-separated" value={add} onInput={(e) => setAdd((e.target as HTMLInputElement).value)} />
        <button type="submit" disabled={!add.trim() || !n}>Add to {photos(n)}</button>
      </form>
      <ul class="chips">
        {(all ? words : words.slice(0, 40)).map((w) => (
          <li key={w.word}><button class="link" aria-pressed={chosen === w.word} onClick={() => { setChosen(w.word); setRename(w.word); }}>{w.word} ({w.n})</button></li>
        ))}
      </ul>
      {!all && words.length > 40 && <button onClick={() => setAll(true)}>Show all {words.length}</button>}
      {chosen && (
        <div class="row">
          <input aria-label="Replace by" value={rename} onInput={(e) => setRename((e.target as HTMLInputElement).value)} />
          <button disabled={!rename.trim()} onClick={() => { replaceWord(set, chosen, rename.split(",")); setChosen(null); }}>Rename</button>
          <button onClick={() => { removeWord(set, chosen); setChosen(null); }}>Remove from {photos(words.find((w) => w.word === chosen)?.n ?? 0)}</button>
        </div>
      )}
      <div class="row">
        <button disabled={!n} onClick={() => approveMany(set, true)}>Approve {photos(n)}</button>
        <button disabled={!n} onClick={() => approveMany(set, false)}>Unapprove</button>
        <button disabled={!n} onClick={() => tidySpellings(set, list ? (w) => applyKeywordList(w, list.list, list.mode) : undefined)}>Tidy spellings</button>
      </div>
    </details>
  );
}

function LargeView({ paths, at, close, move }: { paths: string[]; at: number; close: () => void; move: (d: number) => void }) {
  const pv = keywords.value.previews[paths[at]] as PreviewRecord | undefined;
  return (
    <div class="large-view" role="dialog" aria-label="Large view">
      <p>{at + 1} of {paths.length} <span class="muted">← → move · A approve · Esc close</span> <button onClick={close}>Close</button></p>
      <div class="row"><button onClick={() => move(-1)}>←</button>{pv && <img src={assetUrl(pv.preview)} alt={baseName(paths[at])} />}<button onClick={() => move(1)}>→</button></div>
      <div class="tag-cards"><Card path={paths[at]} /></div>
    </div>
  );
}

function Review() {
  const tags = tagsNow();
  const [show, setShow] = useState<Show>("all");
  const [page, setPage] = useState(0);
  const [focus, setFocus] = useState(0);
  const [large, setLarge] = useState(false);
  const [help, setHelp] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [camera, setCamera] = useState("");
  const [day, setDay] = useState("");
  const [minStars, setMinStars] = useState(0);
  const cams = cameraGroupsOf.value;
  const camOf = new Map(cams.flatMap((g) => g.files.map((f) => [f.path, g.key] as const)));
  const dayOf = (f: { captured: string | null }) => (f.captured ?? "").slice(0, 10);
  const days = [...new Set(lists.value.files.map(dayOf).filter(Boolean))].sort();
  const paths = lists.value.files
    .filter((f) => (!camera || camOf.get(f.path) === camera) && (!day || dayOf(f) === day) && (!minStars || starsOf(tags[f.path], state.value.picks[f.path]) >= minStars))
    .map((f) => f.path).filter((p) => p in tags);
  const open = paths.filter((p) => !tags[p].approved && !tags[p].error);
  const failed = paths.filter((p) => tags[p].error);
  const shown = show === "all" ? paths : show === "open" ? open : failed;
  const pages = Math.max(1, Math.ceil(shown.length / PAGE));
  const at = Math.min(page, pages - 1);
  const current = Math.min(focus, Math.max(0, shown.length - 1));
  const move = (d: number) => {
    const next = Math.max(0, Math.min(shown.length - 1, current + d));
    setFocus(next);
    setPage(Math.floor(next / PAGE));
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typing(e) || !shown.length) return;
      const path = shown[current];
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === "z") { e.preventDefault(); return e.shiftKey ? redo() : undo(); }
      if (mod || e.altKey) return;
      const t = tags[path];
      const k = e.key;
      if (k === "ArrowRight" || k === "k" || k === "K") move(1);
      else if (k === "ArrowLeft" || k === "j" || k === "J") move(-1);
      else if (k === " ") setLarge(!large);
      else if (k === "Escape") { setLarge(false); setHelp(false); return; }
      else if ((k === "a" || k === "A") && t && !t.error) { setApproved([path], true); if (show !== "open") move(1); }
      else if ((k === "u" || k === "U") && t) setApproved([path], false);
      else if (/^[0-5]$/.test(k)) giveStars(path, Number(k), -1);
      else if ((k === "c" || k === "C") && current > 0) {
        const from = shown[current - 1];
        const words = tags[from]?.keywords ?? [];
        editTags([path], (r) => ({ ...r, keywords: onceEach([...r.keywords, ...words]) }));
        showToast(`Keywords copied from ${baseName(from)}`);
      } else if (k === "x" || k === "X") setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));
      else if (k === "Enter") document.querySelector<HTMLInputElement>(`[data-path="${CSS.escape(path)}"] input[placeholder="Add keyword"]`)?.focus();
      else if (k === "?") setHelp(true);
      else return;
      e.preventDefault();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });
  // With no tagger run there is nothing to review, but keywords can still be added, replaced or
  // removed across the job's stills; they are approved and go into the files with Save.
  if (!Object.keys(tags).length) {
    // A raw and the JPEG beside it are one card, as everywhere in the review: Save writes the
    // raw's words into both. A record of the JPEG's own showed as a card of its own, unstarred.
    const twins = jobTwinSet.value;
    const stills = lists.value.files.filter((f) => !isClip(f) && !twins.has(f.path)).map((f) => f.path);
    return stills.length ? <section aria-label="Review"><BulkEdit selected={[]} shown={[]} tagged={stills} allLabel="All files" /></section> : null;
  }
  return (
    <section aria-label="Review">
      <div class="row">
        <label>Camera <select value={camera} onChange={(e) => setCamera((e.target as HTMLSelectElement).value)}>
          <option value="">All cameras</option>{cams.map((g) => <option key={g.key} value={g.key}>{g.label}</option>)}
        </select></label>
        <label>Day <select value={day} onChange={(e) => setDay((e.target as HTMLSelectElement).value)}>
          <option value="">Every day</option>{days.map((d) => <option key={d} value={d}>{d.replace(/:/g, "-")}</option>)}
        </select></label>
        <label>Stars <select value={String(minStars)} onChange={(e) => setMinStars(Number((e.target as HTMLSelectElement).value))}>
          <option value="0">Any</option>{[1, 2, 3, 4, 5].map((n) => <option key={n} value={String(n)}>{"★".repeat(n)} or more</option>)}
        </select></label>
      </div>
      <div class="row">
        {([["all", "All", paths.length], ["open", "Not yet approved", open.length], ["failed", "Failed", failed.length]] as const).map(([k, label, n]) => (
          <button key={k} aria-pressed={show === k} onClick={() => { setShow(k); setPage(0); setFocus(0); }}>{label} ({n})</button>
        ))}
        <button onClick={() => setApproved(shown.filter((p) => !tags[p].error), true)}>Approve all shown</button>
        <button onClick={() => setSelected(shown)}>Select all shown</button>
        {selected.length > 0 && <button onClick={() => setSelected([])}>Clear selection</button>}
        <button disabled={!canUndo()} onClick={undo}>Undo</button>
        <button disabled={!canRedo()} onClick={redo}>Redo</button>
      </div>
      <p class="muted">Keys: ← → or J K move · Space large view · A approve · U unapprove · 1–5 stars · C copy keywords from the card before · X select · ? all keys</p>
      {help && (
        <div role="dialog" aria-label="Keys while reviewing" class="callout">
          <h3>Keys while reviewing</h3>
          <p>← → or J K move (and page) · Space opens or closes the large view · A approves and moves on · U unapproves · 1–5 set stars, 0 clears · C copies the previous card's keywords · X selects · Enter goes to the keyword field · Ctrl+Z undo, Ctrl+Shift+Z redo · Esc closes</p>
          <button onClick={() => setHelp(false)}>Close</button>
        </div>
      )}
      <BulkEdit selected={selected} shown={shown} tagged={paths.filter((p) => !tags[p].error)} />
      {shown.length ? (
        <div class="tag-cards">
          {shown.slice(at * PAGE, at * PAGE + PAGE).map((p, i) => (
            <div key={p} class={`card-slot${at * PAGE + i === current ? " current" : ""}${selected.includes(p) ? " selected" : ""}`}
              onClick={() => setFocus(at * PAGE + i)} onDblClick={() => { setFocus(at * PAGE + i); setLarge(true); }}>
              <Card path={p} />
            </div>
          ))}
        </div>
      ) : <p>Nothing here.</p>}
      <Pager at={at} pages={pages} setPage={setPage} />
      {large && shown.length > 0 && <LargeView paths={shown} at={current} close={() => setLarge(false)} move={move} />}
    </section>
  );
}

export function KeywordsStep() {
  // The client's keyword list and keywords shown and used here come from the client presets.
  useEffect(() => void loadClientPresets(), []);
  // The log counts the requests an earlier page of this job sent and heard nothing back from.
  const opened = !loading.value && jobPath.value;
  useEffect(() => {
    if (opened) void settleSentLog();
  }, [opened]);
  const settings = appFiles.keywords.value.value;
  const source = effectiveSource(settings.source, keyStatus.value.saved, engine.value);
  const lead = source === "local" ? "Mavikord finds keywords for each preview on this computer."
    : source === "both" ? "Gemini suggests keywords and a caption for each preview, and Mavikord adds the keywords it finds on this computer."
    : "Gemini suggests keywords and a caption for each preview.";
  const tags = tagsNow();
  const all = Object.values(tags);
  const saved = all.filter((t) => t.written).length;
  const approved = all.filter((t) => t.approved && !t.written).length;
  const tagged = all.filter((t) => !t.error).length;
  const twins = jobTwinSet.value;
  const still = taggingFiles(lists.value.files, keywords.value.previews, tags, twins, false).length;
  const failedItems = Object.entries(tags).filter(([, t]) => t.error).map(([path, t]) => ({ path, message: t.error! }));
  const shownSteps = visible.value;
  const next = shownSteps[shownSteps.indexOf(TAGGING_STEP) + 1];
  const anyApproved = all.some((t) => t.approved);
  return (
    <div class="keywords-step">
      <p>{lead} You check and approve them here; nothing goes into the files until you save in the next step.</p>
      <PickButton />
      <p class="status-strip">{tagged} tagged · {approved} approved · {saved} saved{still ? ` · ${still} still to tag` : ""}</p>
      <Setup />
      <SourceChoice />
      <Confidential />
      <ModelPanel compact />
      <ShotLists />
      <PeoplePanel />
      <TagButtons />
      <Speech />
      <SentLog />
      {failedItems.length > 0 && (
        <FailureList step={TAGGING_STEP} title={usesGemini(source) ? "Previews Gemini couldn't tag" : "Previews that couldn't be tagged"} items={failedItems} retry={() => void tagPreviews()} />
      )}
      <ClientKeywords />
      <Review />
      <div class="row next">
        {!anyApproved && <p class="muted">{all.length ? "Approve at least one file first: press Approve on a card, A on the keyboard, or Approve all shown." : "Tag the previews first."}</p>}
        {next !== undefined
          ? <button class="primary" disabled={!anyApproved} onClick={() => goStep(next)}>Next: {stepName(next, lookView.value.shows)}</button>
          : <button class="primary" disabled={!anyApproved} onClick={() => goView("overview")}>Next: Job overview</button>}
      </div>
    </div>
  );
}
