// One card per queue entry: its light, live progress, the result and the safe verdict, and
// what can be done with it (stop, resume, eject, report, details).
import { signal } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { askConfirm } from "../../client/native";
import { errorText } from "../../client/errors";
import { openReportFile } from "../../client/reports";
import { isInsideFolder } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import { programGone } from "../../shell/appState";
import { showToast } from "../../shell/toast";
import { words } from "../../client/platform";
import type { DestinationCheck, HistoryRow, Outcome, QueueEntry } from "../../client/answers/offload";
import { cardEstimate, durationText, filesCount, ledOf, liveRate, progressFraction, remainingSeconds, runningSpeed, sizeText, statusText, waitingSeconds, type Finished } from "./progress";
import { addToJob } from "./handOff";
import {
  acknowledge, checkAgain, destChecks, editQueue, eject, finished, history, live, naming, now, outcomes, queue, queuedChips, resume, resuming, setupRows,
  speeds, stop, stopping, ticked, volumes,
} from "./store";
import { earlierDrives, refusedAtStart } from "./choices";
import { transport } from "../../client/transport";
import { OFFLOAD_TEXTS as T } from "./texts";
import {
  cachedWarningsByDrive, fullyVerifiedDrives, groupedWarnings, heldByUntouchedCopies, isKeptCopy, safeVerdict, speedLine, verdictLine,
  type Verdict,
} from "./verdict";

// The history row is re-read after every change (an acknowledgement included), so it wins over the event's copy.
const rowOf = (id: string | null): HistoryRow | null =>
  (id && (history.value.find((r) => r.id === id) ?? finished.value[id]?.row)) || null;

/** The estimate of a queued card from the latest measurements. */
export function queuedEstimate(source: string, bytes: number, checks: DestinationCheck[] | null): number | null {
  const card = setupRows.value.find((r) => r.kind === "card" && r.path === source)?.readMbS ?? null;
  const drives = (checks ?? []).map((c) => {
    const row = setupRows.value.find((r) => r.kind === "drive" && isInsideFolder(c.path, r.path));
    const stored = c.volume.volumeId ? speeds.value[c.volume.volumeId] : undefined;
    return { writeMbS: row?.writeMbS ?? stored?.writeMbS ?? null, readBackMbS: row?.readBackMbS ?? stored?.readBackMbS ?? null };
  });
  return checks ? cardEstimate(bytes, card, drives, naming.value.rules.fullVerify) : null;
}

/** A report that didn't open says why where the user looks: beside the card and in the log. */
function reportFailed(e: unknown): void {
  const why = typeof e === "string" ? e : errorText(e);
  logActivity(why, "error");
  showToast(why);
}

function finishedOf(entry: QueueEntry, row: HistoryRow | null, outcome: Outcome | null): { verdict: Verdict; unread: boolean; f: Finished } | null {
  if (!row) return null;
  const id = entry.offloadId ?? "";
  const verdict = safeVerdict(row, outcome, ticked.value.has(id), entry.item.wholeVolume);
  const allVerified = row.files > 0 && row.verifiedEverywhere === row.files;
  const waits = row.safe && !verdict.safe && (outcome?.warnings.length ?? 0) > 0 && !row.acknowledged && !ticked.value.has(id);
  const unread = (outcome?.warnings.length ?? 0) > 0 && !row.acknowledged && !ticked.value.has(id);
  return { verdict, unread, f: { safe: verdict.safe, folder: verdict.folder, allVerified, waitsForWarnings: waits } };
}

function Details({ id, outcome, row, folder }: { id: string; outcome: Outcome; row: HistoryRow; folder: boolean }) {
  const files = outcome.files;
  // Counted as the row's verdict counts them: a copy Mavikord wrote into is held by its untouched copy.
  const verifiedAll = files.filter((f) => f.dests.every((d) => d.state === "verified" || isKeptCopy(d))).length;
  const reRead = files.filter((f) => f.sourceVerified).length;
  // A copy Mavikord wrote into since is no failure: its untouched copy matches the card.
  const failures = files.flatMap((f) =>
    f.dests.flatMap((d, i) => (d.state === "failed" && !isKeptCopy(d) ? [T.failedFile(f.rel, i + 1, d.reason)] : [])));
  const kept = files.flatMap((f) =>
    f.dests.flatMap((d, i) => (d.state === "failed" && isKeptCopy(d) ? [T.failedFile(f.rel, i + 1, d.reason)] : [])));
  const atDrives = cachedWarningsByDrive(outcome);
  const warnings = groupedWarnings(outcome.warnings.filter((w) => !atDrives.includes(w)));
  return (
    <div class="details">
      <p>{T.verifiedOf(verifiedAll, files.length)}{outcome.fullVerify ? T.reRead(reRead, folder) : ""}.</p>
      <ul>
        {outcome.dests.map((d, i) => (
          <li key={d.path}>
            {T.destLine(d.path, d.verifiedFiles, !!d.mhl, d.stopped)}{" "}
            <button class="link" onClick={() => commandClient.revealInFinder(d.path).catch(() => {})}>Show in {words().fileManager}</button>
            {atDrives[i] && <p class="problem cached">{atDrives[i]}</p>}
          </li>
        ))}
      </ul>
      {row.speedSummary.map((l) => <p key={l} class="muted">{l}</p>)}
      {failures.length > 0 && (
        <div><h4>{T.notVerified(failures.length)}</h4><ul>{failures.slice(0, 200).map((f) => <li key={f}>{f}</li>)}</ul></div>
      )}
      {kept.length > 0 && <ul class="kept">{kept.slice(0, 200).map((f) => <li key={f}>{f}</li>)}</ul>}
      {outcome.cardChanged.length > 0 && <p class="problem">{T.cardChanged(outcome.cardChanged.slice(0, 20).join(", "))}</p>}
      {outcome.notes.map((n) => <p key={n} class="note">{n}</p>)}
      {outcome.warnings.length > 0 && (
        <div class="warnings">
          {warnings.length > 0 && <ul>{warnings.map((w) => <li key={w}>{w}</li>)}</ul>}
          <label>
            <input type="checkbox" checked={ticked.value.has(id) || row.acknowledged}
              onChange={(e) => void acknowledge(id, (e.target as HTMLInputElement).checked)} />
            {T.readThese}
          </label>
        </div>
      )}
    </div>
  );
}

const REMOVE_QUESTION = { title: "Remove from the queue", kind: "warning", okLabel: "Remove", cancelLabel: "Cancel" } as const;

async function askClear(n: number): Promise<void> {
  if (await askConfirm(T.clearQuestion(n), REMOVE_QUESTION)) void editQueue("", "clear");
}

function QueueCard({ entry, n, rate }: { entry: QueueEntry; n: number; rate: number | null }) {
  const [open, setOpen] = useState(false);
  const id = entry.offloadId;
  const l = id ? live.value[id] : undefined;
  const row = rowOf(id);
  const outcome = id ? outcomes.value[id] ?? finished.value[id]?.outcome ?? null : null;
  const folder = !entry.item.wholeVolume;
  const done = entry.state === "done" || entry.state === "stopped" || entry.state === "failed";
  const fin = done ? finishedOf(entry, row, outcome) : null;
  const estimate = entry.item.start ? queuedEstimate(entry.item.start.source, entry.item.bytes, destChecks.value) : null;
  const p = l?.progress ?? {};
  const isStopping = !!id && stopping.value.has(id);
  // Once the program is gone nothing runs any more, whatever the last event said.
  const gone = programGone.value;
  const running = entry.state === "running" && !gone;
  const isResuming = !!id && entry.state === "stopped" && resuming.value.has(id);
  const status = statusText(entry.state, {
    stopping: isStopping, phase: p.phase, folder, waitSeconds: waitingSeconds(entry.item.bytes, estimate, rate), finished: fin?.f ?? null,
    gone, resuming: isResuming,
  });
  const led = ledOf(entry.state, fin?.f ?? null, gone);
  const cardRate = l ? liveRate(l.samples, now.value) : null;
  const speed = l ? runningSpeed(p, cardRate, l.startedMs, now.value) : null;
  const left = l ? remainingSeconds(p, cardRate, estimate) : null;
  const pct = Math.round(progressFraction(p) * 100);
  const count = filesCount(p);
  // Each drive's own speed while the card copies (its read-back's while it is read back), so a
  // slow drive is named while there is still time to do something about it.
  const destPaths = entry.item.start?.dests ?? row?.dests ?? [];
  const driveNames = earlierDrives({ rollPath: entry.item.start?.rollPath ?? row?.rollPath ?? "", dests: destPaths } as HistoryRow,
    volumes.value, transport().native.separator);
  const perDrive = (p.phase === "verifying" ? p.readBackMbS : p.writeMbS) ?? [];
  const driveSpeeds = perDrive.flatMap((mbs, i) => (mbs > 0 && driveNames[i] ? [T.driveSpeed(driveNames[i], mbs)] : []));
  const source = entry.item.start?.source ?? row?.source ?? "";
  const mountedSource = volumes.value.some((v) => v.path === source || v.path === source + "/");
  const report = row?.reports.find((r) => r.endsWith(".html"));
  const summary = row ? speedLine(row.speedSummary) : undefined;
  const verifiedCopy = done ? fullyVerifiedDrives(outcome)[0] : undefined;
  const held = done ? heldByUntouchedCopies(outcome) : [];
  const chip = queuedChips.value[entry.item.key];
  const askStop = async () => {
    if (id && (await askConfirm(T.stopQuestion, { title: "Stop", kind: "warning", okLabel: "Stop", cancelLabel: "Cancel" }))) void stop(id);
  };
  // A finished card's verdict, report and "Add to the job" go with it from the queue: asked first.
  const askRemove = async () => {
    if (!fin || (await askConfirm(T.removeQuestion(entry.item.label), REMOVE_QUESTION))) void editQueue(entry.item.key, "remove");
  };
  return (
    <li class={`queue-card ${entry.state}`} aria-label={entry.item.label}>
      <span class={`led ${led}`} aria-hidden="true" />
      <span class="num">{n}</span>
      <strong>{entry.item.label}</strong>
      <span class="status">{status}</span>
      {(entry.item.start?.rollPath ?? row?.rollPath) && <span class="muted roll"> · {entry.item.start?.rollPath ?? row?.rollPath}</span>}
      {chip && <p class="chip muted">{chip}</p>}
      {running && (
        <div class="live">
          <progress max={100} value={pct} />
          <span>{count.total ? (count.copying ? T.filesCopied : T.filesDone)(count.done, count.total, pct) : T.startingDots}</span>
          {speed !== null && <span> · {sizeText(speed)}/s</span>}
          {/* "measuring the speed…" only while no speed shows, the drives' own included: beside one it read as if none were known. */}
          {p.phase !== "no drive" && !isStopping && (left !== null || (speed === null && driveSpeeds.length === 0)) &&
            <span> · {left !== null ? T.left(durationText(left)) : T.measuring}</span>}
          {driveSpeeds.length > 0 && <p class="muted drive-speeds">{driveSpeeds.join(" · ")}</p>}
          {(p.alerts ?? []).map((a) => <p key={a} class="note">{a}</p>)}
        </div>
      )}
      {(entry.state === "failed" || entry.state === "stopped") && entry.error && <p class="problem">{entry.error}</p>}
      {fin && row && (
        <div class="verdict">
          <p class={fin.verdict.safe ? "safe" : "not-safe"}>{verdictLine(fin.verdict, words().thisComputer)}</p>
          {!fin.verdict.safe && fin.verdict.reasons.length > 0 && <ul>{fin.verdict.reasons.map((r) => <li key={r}>{r}</li>)}</ul>}
          {fin.unread && !open && entry.state === "done" && <p class="note">{T.readInDetails}</p>}
          {fin.verdict.verifiedDrives.length > 0 && <p class="where">{T.verifiedOn(fin.verdict.verifiedDrives, fin.verdict.safe || fin.verdict.folder)}</p>}
          {fin.verdict.safe && held.length > 0 && <p class="note held">{T.heldByUntouched(held, folder)}</p>}
          {summary && <p class="muted">{summary}</p>}
        </div>
      )}
      <div class="row">
        {running && id && <button onClick={askStop} disabled={isStopping}>Stop</button>}
        {entry.state === "waiting" && <>
          <button title="Earlier" onClick={() => void editQueue(entry.item.key, "up")}>↑</button>
          <button title="Later" onClick={() => void editQueue(entry.item.key, "down")}>↓</button>
          <button onClick={() => void editQueue(entry.item.key, "remove")}>Remove</button>
        </>}
        {refusedAtStart(entry) && <button onClick={() => void checkAgain(entry)}>{T.checkAgain}</button>}
        {entry.state === "stopped" && id && !gone &&
          <button disabled={isResuming} onClick={() => void resume(id, entry.item.label, entry.item.bytes, entry.item.wholeVolume, entry.item.key)}>Resume</button>}
        {done && entry.item.wholeVolume && (row?.verifiedEverywhere ?? 0) > 0 && mountedSource &&
          <button onClick={() => void eject(source, row?.volumeName ?? entry.item.label)}>Eject</button>}
        {report && <button onClick={() => void openReportFile(report).catch(reportFailed)}>Report</button>}
        {verifiedCopy && <button title={verifiedCopy} onClick={() => addToJob(verifiedCopy, row?.rollPath ?? entry.item.label)}>{T.addToJob}</button>}
        {done && outcome && row && <button onClick={() => setOpen(!open)}>{open ? "Hide details" : "Details"}</button>}
        {done && <button onClick={() => void askRemove()}>Remove</button>}
      </div>
      {open && outcome && row && id && <Details id={id} outcome={outcome} row={row} folder={folder} />}
    </li>
  );
}

/**
 * Set when the user starts copying: the queue then scrolls into view once it shows a card, or the
 * dialog would stay at the sources, where the card just went, and the progress and verdict would
 * sit out of sight above.
 */
export const revealQueue = signal(false);

export function QueueCards({ rate }: { rate: number | null }) {
  const q = queue.value;
  const box = useRef<HTMLElement>(null);
  const reveal = revealQueue.value && q.entries.length > 0;
  useEffect(() => {
    if (!reveal || !box.current) return;
    revealQueue.value = false;
    box.current.scrollIntoView?.({ block: "start", behavior: "smooth" });
  }, [reveal]);
  if (q.entries.length === 0) return null;
  const finishedCount = q.entries.filter((e) => e.state !== "waiting" && e.state !== "running").length;
  const anyFinished = finishedCount > 0;
  return (
    <section ref={box} class="queue" aria-label="Queue">
      <div class="row">
        <h3>Queue</h3>
        <span class="grow" />
        {q.running && (
          <button onClick={() => void editQueue("", q.pauseAfter ? "unpause" : "pause")}>
            {q.pauseAfter ? "Pausing after this card…" : "Pause after this card"}
          </button>
        )}
        {anyFinished && <button onClick={() => void askClear(finishedCount)}>Clear the finished ones</button>}
      </div>
      <ol>{q.entries.map((e, i) => <QueueCard key={e.item.key} entry={e} n={i + 1} rate={rate} />)}</ol>
    </section>
  );
}
