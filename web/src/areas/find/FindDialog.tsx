// The Find dialog: every job's files searched as the user types, the way back to a found file,
// and the library's upkeep.
import { signal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { commandClient } from "../../client/commands";
import type { LibraryHit, LibraryJobRow } from "../../client/answers/find";
import { errorText } from "../../client/errors";
import { assetUrl, baseName, parentFolder, pathSeparator } from "../../client/paths";
import { words } from "../../client/platform";
import { overlay } from "../../shell/appState";
import { goView } from "../../shell/navigation";
import { appFiles } from "../../shell/settings";
import { showToast } from "../../shell/toast";
import { jobPath, openJob } from "../../job/store";
import { emptyFilters, findTexts as T, groupHeading, groupHits, hitLine, libraryJobFromFile, rebuildLibrary, SearchRunner, type FindFilters } from "./library";
import "./find.css";
import { plural } from "../../client/plural";

export const filters = signal<FindFilters>(emptyFilters());
export const results = signal<LibraryHit[] | null>(null);
export const jobRows = signal<LibraryJobRow[]>([]);
export const message = signal("");
export const rebuilding = signal(false);

const runner = new SearchRunner(
  (q) => commandClient.librarySearch(q),
  (hits) => (results.value = hits),
  (error) => (message.value = error),
);

async function loadJobs(): Promise<void> {
  try {
    jobRows.value = await commandClient.libraryJobs();
  } catch (e) {
    message.value = errorText(e);
  }
}

function change(patch: Partial<FindFilters>): void {
  filters.value = { ...filters.value, ...patch };
  runner.changed(filters.value);
}

export function closeFind(): void {
  runner.stop();
  overlay.value = null;
}

async function openHit(h: LibraryHit): Promise<void> {
  closeFind();
  if (h.jobFile !== jobPath.value && !(await openJob(h.jobFile))) return;
  goView("files");
  showToast(T.isIn(h.fileName, baseName(parentFolder(h.jobFile))));
}

async function revealHit(h: LibraryHit): Promise<void> {
  try {
    if (!(await commandClient.fileExists(h.path))) {
      message.value = T.notConnected(h.volume, h.fileName);
      return;
    }
    await commandClient.revealInFinder(h.path);
  } catch (e) {
    message.value = errorText(e);
  }
}

async function removeJob(jobFile: string): Promise<void> {
  try {
    await commandClient.libraryRemoveJob(jobFile);
  } catch (e) {
    message.value = errorText(e);
  }
  await loadJobs();
}

async function rebuild(): Promise<void> {
  rebuilding.value = true;
  try {
    const recent = appFiles.recentJobs.value.value;
    const done = await rebuildLibrary(recent, {
      jobs: () => commandClient.libraryJobs(),
      read: (file, name) => libraryJobFromFile(file, name, pathSeparator()),
      index: (job) => commandClient.libraryIndexJob(job),
    });
    message.value = done.message;
  } catch (e) {
    message.value = errorText(e);
  } finally {
    rebuilding.value = false;
  }
  await loadJobs();
}

function Hit({ h }: { h: LibraryHit }) {
  const line = hitLine(h);
  return (
    <li class="hit">
      {h.preview ? <img class="thumb" alt="" src={assetUrl(h.preview)} onError={(e) => ((e.target as HTMLElement).style.visibility = "hidden")} /> : <span class="thumb" />}
      <div>
        <b>{h.fileName}</b>
        {line && <div class="muted">{line}</div>}
        {h.stars > 0 && <div>{"★".repeat(h.stars)}</div>}
        {(h.caption || h.keywords) && <div>{h.caption || h.keywords}</div>}
        <div class="row">
          <button onClick={() => void openHit(h)}>{T.openJob}</button>
          <button onClick={() => void revealHit(h)}>{T.reveal(words().fileManager)}</button>
        </div>
      </div>
    </li>
  );
}

export function FindDialog() {
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => {
    message.value = "";
    search.current?.focus();
    void loadJobs();
    void runner.now(filters.value);
    const esc = (e: KeyboardEvent) => e.key === "Escape" && closeFind();
    window.addEventListener("keydown", esc);
    return () => {
      window.removeEventListener("keydown", esc);
      runner.stop();
    };
  }, []);
  const f = filters.value;
  const clients = [...new Set(jobRows.value.map((j) => j.client).filter(Boolean))].sort();
  const hits = results.value;
  const totalFiles = jobRows.value.reduce((n, j) => n + j.files, 0);
  const recent = appFiles.recentJobs.value.value;
  const input = (label: string, key: "place" | "camera") => (
    <label>{label} <input value={f[key]} onInput={(e) => change({ [key]: (e.target as HTMLInputElement).value })} /></label>
  );
  return (
    <div class="overlay find" role="dialog" aria-label={T.title}>
      <header class="row">
        <h2>{T.heading}</h2>
        <span class="muted">{T.intro}</span>
        <button onClick={closeFind}>Close</button>
      </header>
      <div class="filters row">
        <input ref={search} type="search" aria-label={T.searchLabel} placeholder={T.placeholder} value={f.text}
          onInput={(e) => change({ text: (e.target as HTMLInputElement).value })} />
        <select aria-label="Client" value={f.client} onChange={(e) => change({ client: (e.target as HTMLSelectElement).value })}>
          <option value="">{T.anyClient}</option>
          {clients.map((c) => <option key={c} value={c}>{c}</option>)}
        </select>
        {input("Place", "place")}
        {input("Camera", "camera")}
        <select aria-label="Stars" value={String(f.stars)} onChange={(e) => change({ stars: Number((e.target as HTMLSelectElement).value) })}>
          <option value="0">{T.anyStars}</option>
          {[1, 2, 3, 4, 5].map((n) => <option key={n} value={String(n)}>{`${"★".repeat(n)} and up`}</option>)}
        </select>
        <label>From <input type="date" value={f.from} onInput={(e) => change({ from: (e.target as HTMLInputElement).value })} /></label>
        <label>To <input type="date" value={f.to} onInput={(e) => change({ to: (e.target as HTMLInputElement).value })} /></label>
      </div>
      {message.value && <p class="message" role="status">{message.value}</p>}
      {hits && hits.length === 0 && <p class="muted">{T.nothing(jobRows.value.length === 0)}</p>}
      {hits && hits.length > 0 && groupHits(hits).map((g) => (
        <section key={g.jobFile} class="hits">
          <h3>{groupHeading(g)}</h3>
          <ul>{g.hits.map((h) => <Hit key={h.path} h={h} />)}</ul>
        </section>
      ))}
      <details>
        <summary>{T.library(jobRows.value.length, totalFiles)}</summary>
        <button disabled={rebuilding.value || recent.length === 0} onClick={() => void rebuild()}>{rebuilding.value ? T.rebuilding : T.rebuild}</button>
        <ul>
          {jobRows.value.map((j) => (
            <li key={j.jobFile}>
              {`${j.name} `}<span class="muted">{`${j.client ? `${j.client} · ` : ""}${plural(j.files, "file")}`}</span>{" "}
              <a href="#" onClick={(e) => { e.preventDefault(); void removeJob(j.jobFile); }}>{T.remove}</a>
            </li>
          ))}
        </ul>
      </details>
    </div>
  );
}
