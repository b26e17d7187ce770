// The Offload screen: cards on one side, drives on the other, both checked before anything is
// copied; then the queue with live progress and the verdict per card.
import { boardOpen, boardRows, cardChip, crewDays, fieldMatchFor, readCrewCards, readingCrewDays } from "./crewCards";
import { cardTexts, hereCell, shownOnBoard, STATE_LABELS, stateLed, type CardBoardRow } from "../../crew/cards/board";
import { useEffect, useState } from "preact/hooks";
import { chooseOpen, askConfirm } from "../../client/native";
import { words } from "../../client/platform";
import { plural } from "../../client/plural";
import { isInsideFolder } from "../../client/paths";
import { transport } from "../../client/transport";
import { overlay } from "../../shell/appState";
import type { RollRecord } from "../../naming";
import type { DriveListEntry, HistoryRow, QueueItem, SourceCheck } from "../../client/answers/offload";
import {
  addToQueueLabel, blockingProblems, blockSummary, cameraChip, earlierDrives, finishedBefore, joiningByThemselves, queueItemFor, resumesStopped, reusedRollDrives, separateDrives,
  answers, notFinishedRows, sourcesToCopy, wantsCopy,
} from "./choices";
import { dragging, dropLabel, listenForSystemDrops, overWell, startTileDrag, type Well } from "./drag";
import { cameraForSerial, type SourceRoll } from "./naming";
import { clockText, durationText, liveRate, remainingSeconds, sizeText, totalSeconds, waitingSeconds } from "./progress";
import { QueueCards, queuedEstimate, revealQueue } from "./QueueCards";
import { SettingsPanel } from "./SettingsPanel";
import { SetupCheck } from "./SetupCheck";
import {
  addDestination, addFound, addSource, checkDestinations, chooseCamera, cloneFound, ejectNote, finding, findCards, destChecks, dests, editQueue, editSource, enqueue,
  history, keepRolls, learnedSerials, live, naming, now, openScreen, queue, queuedChips, removeDestination, removeSource, resume, rolls, searchedName,
  runSetupCheck, settings, setupRows, setupRunning, sources, volumes, warning,
  type SourceEntry,
} from "./store";
import { OFFLOAD_TEXTS as T } from "./texts";

const sep = () => transport().native.separator;

function PathAdder({ label, onAdd, choose }: { label: string; onAdd: (path: string) => void; choose: string }) {
  const [text, setText] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const add = () => {
    if (text.trim()) onAdd(text.trim());
    setText("");
  };
  // The native folder dialog where there is one; the browser bridge has none, so a path can be typed or pasted too.
  const pick = async () => {
    try {
      const p = await chooseOpen({ directory: true, title: choose });
      if (typeof p === "string") onAdd(p);
    } catch (e) {
      setNote(String(e));
    }
  };
  return (
    <div class="row adder">
      <button onClick={pick}>{choose}</button>
      <input aria-label={label} placeholder={label} value={text}
        onInput={(e) => setText((e.target as HTMLInputElement).value)} onKeyDown={(e) => e.key === "Enter" && add()} />
      <button onClick={add} disabled={!text.trim()}>Add</button>
      {note && <span class="muted">{note}</span>}
    </div>
  );
}

const shortDate = (iso: string | null) => {
  if (!iso) return "";
  const d = new Date(iso);
  return `${d.getDate()} ${d.toLocaleString("en-GB", { month: "short" })} ${clockText(d)}`;
};

/** What the check knows of an earlier offload of the same card. */
function previousText(check: SourceCheck, kind: SourceEntry["kind"]): { text: string; tone: "ok" | "warn" } | null {
  const prev = check.previous;
  if (!prev) return null;
  const who = kind === "card" ? "This card" : "This folder";
  const when = `${who} was offloaded ${shortDate(prev.row.finished ?? prev.row.started)} as ${prev.row.rollPath}`;
  const r = prev.relation;
  if (r.kind === "same") {
    // Whether that offload left the card Safe to format is what decides if it may be formatted now.
    if (prev.row.safe) return { tone: "ok", text: `${when}, and nothing on it has changed${kind === "card" ? T.wasSafe : ""}. Copying again checks every file on the drives against the ${kind === "card" ? "card" : "folder"}.` };
    // An offload that ended with nothing left to copy isn't finished by another: all it found is said.
    if (prev.row.status === "done") return { tone: "warn", text: T.doneNotSafe(when, prev.row.notSafeBecause) };
    const why = prev.row.notSafeBecause[0];
    return { tone: "warn", text: `${when}, but that offload didn't finish${why ? `: ${why}` : "."} Copying again into the same folders finishes it.` };
  }
  if (r.kind === "grown") return { tone: "ok", text: `${when}. ${r.added.length} new file${r.added.length === 1 ? "" : "s"} since then: only those are copied; the rest are checked.` };
  if (r.kind === "changed") {
    const parts = [[r.gone.length, "gone"], [r.changed.length, "changed"], [r.added.length, "new"]].filter(([n]) => n).map(([n, w]) => `${n} ${w}`);
    return { tone: "warn", text: `${when}, and it has changed since (${parts.join(", ")}): clips deleted in camera, or a partial format. It gets a new roll so the earlier copy stays as it was.` };
  }
  return null;
}

function sourceProblems(s: SourceEntry, roll: SourceRoll | undefined): string[] {
  const out: string[] = [];
  if (s.gone) out.push(T.sourceGone(s.label));
  if (s.error) out.push(s.error);
  if (s.check?.busy) out.push(T.busy);
  if (roll?.kind === "named") for (const p of roll.name.problems) if (!out.includes(p.message)) out.push(p.message);
  return out;
}

/** The camera and operator the card's name is made with, offered only where the pattern uses them. */
function NameChoices({ s: entry, roll }: { s: SourceEntry; roll: SourceRoll & { kind: "named" } }) {
  const s = { ...entry, field: entry.check ? fieldMatchFor(entry.check, null, naming.value.conv) : null };
  const conv = naming.value.conv;
  const pattern = conv.template;
  const cameras = conv.codes.cameras;
  const operators = conv.codes.operators;
  const usesCamera = /\{camera\b/.test(pattern) || cameras.length > 0;
  const usesOperator = /\{operator\b/.test(pattern);
  if (!usesCamera && !usesOperator) return null;
  const serial = s.cam?.serial ?? "";
  const bySerial = cameraForSerial(conv, learnedSerials.value, serial);
  return (
    <div class="row choices">
      {usesCamera && (cameras.length > 0 ? (
        <label>Camera{" "}
          <select aria-label={`Camera of ${s.label}`} value={s.chosen.camera} onChange={(e) => chooseCamera(s.key, (e.target as HTMLSelectElement).value)}>
            <option value="">{bySerial ? T.serialCamera(bySerial.code, serial) : s.field?.camera ? T.fromField(s.field.camera) : T.notChosen}</option>
            {cameras.map((c) => <option key={c.code} value={c.code}>{c.model ? `${c.code} · ${c.model}` : c.code}</option>)}
          </select>
        </label>
      ) : (
        <label>Camera{" "}
          <input aria-label={`Camera of ${s.label}`} class="code" value={s.chosen.camera} placeholder={bySerial?.code ?? "e.g. A"}
            onChange={(e) => chooseCamera(s.key, (e.target as HTMLInputElement).value)} />
        </label>
      ))}
      {usesOperator && (operators.length > 0 ? (
        <label>Operator{" "}
          <select aria-label={`Operator of ${s.label}`} value={s.chosen.operator}
            onChange={(e) => editSource(s.key, { chosen: { ...s.chosen, operator: (e.target as HTMLSelectElement).value } })}>
            <option value="">{s.field?.operator ? T.fromField(s.field.operator) : s.owner ? T.ownerOperator(s.owner) : T.notChosen}</option>
            {operators.map((o) => <option key={o.code} value={o.code}>{o.name ? `${o.code} · ${o.name}` : o.code}</option>)}
          </select>
        </label>
      ) : (
        <label>Operator{" "}
          <input aria-label={`Operator of ${s.label}`} class="code" value={s.chosen.operator} placeholder={s.owner || "initials"}
            onChange={(e) => editSource(s.key, { chosen: { ...s.chosen, operator: (e.target as HTMLInputElement).value } })} />
        </label>
      ))}
      {roll.name.parts.length > 0 && (
        <span class="muted parts">{roll.name.parts.map((p) => `${p.value} (${p.from})`).join(" · ")}</span>
      )}
    </div>
  );
}

/** A source not yet queued; while the queue runs a ready one can join it with `adding`. */
/** The "add to the queue" a ready card offers while the queue runs, or nothing. */
type AddOne = (s: SourceEntry) => { label: string; add: () => void } | null;

function SourceCard({ s, adding, held }: { s: SourceEntry; adding: ReturnType<AddOne>; held: string | null }) {
  const roll = rolls.value.get(s.key);
  const problems = sourceProblems(s, roll);
  const prev = s.check ? previousText(s.check, s.kind) : null;
  const offered = !!s.check?.previous && (s.check.previous.relation.kind === "same" || s.check.previous.relation.kind === "grown");
  return (
    <li class="source" aria-label={s.label}>
      <div class="row">
        <strong>{s.label}</strong>
        <span class="muted grow" title={s.path}>{s.clone ? "clone" : s.kind} · {s.path}</span>
        {adding && <button onClick={adding.add}>{adding.label}</button>}
        <button onClick={() => removeSource(s.key)}>Remove</button>
      </div>
      {!s.check && !s.error && <p class="muted">Checking…</p>}
      {s.check && <p>{plural(s.check.identity.files, "file")} · {sizeText(s.check.identity.bytes)}</p>}
      {s.protection?.note && <p class="muted">{s.protection.note}</p>}
      {s.check?.linkNote && <p class="note">{s.check.linkNote}</p>}
      {s.cam && <p class="chip">{cameraChip(s.cam)}</p>}
      {s.check && <FieldChip s={s} />}
      {prev && <p class={prev.tone === "ok" ? "note" : "problem"}>{prev.text}</p>}
      {finishedBefore(s.check) && (
        <label>
          <input type="checkbox" checked={!!s.again}
            onChange={(e) => editSource(s.key, { again: (e.target as HTMLInputElement).checked })} />{T.copyAgain}
        </label>
      )}
      {held && <p class="problem">{T.heldBack(held)}</p>}
      {offered && (
        <label>
          <input type="checkbox" checked={s.reuse}
            onChange={(e) => editSource(s.key, { reuse: (e.target as HTMLInputElement).checked })} /> into the same roll folders
        </label>
      )}
      {roll && (
        <p class="roll" aria-label={`Roll of ${s.label}`}>
          {roll.kind === "reused" ? "Into the earlier roll: " : roll.kind === "clone" ? "Cloned into: " : "Roll: "}
          <code>{roll.path || "…"}</code>
        </p>
      )}
      {roll?.kind === "reused" && s.check?.previous && (
        // The copy goes where the earlier one went, whatever Destinations shows now.
        <p class="note">{T.goesBackInto(roll.path, earlierDrives(s.check.previous.row, volumes.value, sep()))}</p>
      )}
      {roll?.kind === "named" && <NameChoices s={s} roll={roll} />}
      {roll?.kind === "named" && roll.name.changes.map((c) => <p key={c} class="muted">{c}</p>)}
      {problems.length > 0 && (
        <div class="problem"><strong>{T.needsAttention}</strong><ul>{problems.map((p) => <li key={p}>{p}</li>)}</ul></div>
      )}
    </li>
  );
}

const whenText = (ms: number) => new Date(ms).toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

/** What the crew's card log says of this card, and where it disagrees with the files. */
function FieldChip({ s }: { s: SourceEntry }) {
  const match = fieldMatchFor(s.check!, null, naming.value.conv);
  const chip = cardChip(s.check!.identity.volumeName || s.label, match, s.reuse, whenText);
  if (!chip) return null;
  return (
    <>
      {chip.chip && <p class={`chip${chip.warn ? " warn" : ""}`}>{chip.chip}</p>}
      {chip.notes.length > 0 && <ul class="warnings">{chip.notes.map((n) => <li key={n}>{n}</li>)}</ul>}
    </>
  );
}

/** "Cards" with the count of cards not yet formatted, opening the crew's card board. */
function CardsButton() {
  const now = Date.now();
  const rows = shownOnBoard(boardRows(), now);
  const open = rows.filter((r) => r.state !== "formatted").length;
  return (
    <div class="cards-board">
      <button onClick={() => { boardOpen.value = !boardOpen.value; if (boardOpen.value) void readCrewCards(); }}>{`Cards (${open})`}</button>
      {boardOpen.value && <CardBoard rows={rows} />}
    </div>
  );
}

function CardBoard({ rows }: { rows: CardBoardRow[] }) {
  const hist = history.value;
  const notDownloaded = crewDays.value?.notDownloaded ?? 0;
  return (
    <section aria-label={cardTexts.title}>
      <h3>{cardTexts.title}</h3>
      <p class="muted">{cardTexts.intro}</p>
      {readingCrewDays.value && <p class="muted">{cardTexts.reading}</p>}
      {notDownloaded > 0 && <p class="muted">{cardTexts.notDownloaded(notDownloaded, words().fileManager)}</p>}
      {rows.length === 0 ? <p class="muted">{cardTexts.none}</p> : (
        <table>
          <thead><tr><th>Card</th><th>Camera</th><th>Where it is</th><th>Who</th><th>When</th><th>Logged by</th><th>Here</th></tr></thead>
          <tbody>
            {rows.map((r) => {
              const here = hereCell(r, hist);
              return (
                <tr key={r.id} class={here.bad ? "bad" : ""}>
                  <td class="mono">{r.label}</td><td>{r.camera}</td>
                  <td><span class={`led ${stateLed(r.state)}`} /> {STATE_LABELS[r.state] ?? r.state}</td>
                  <td>{r.who}</td><td>{whenText(r.t)}</td><td>{r.person}</td>
                  <td>{here.text}{here.detail ? <div class="muted">{here.detail}</div> : null}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

function FindingPanel() {
  const f = finding.value;
  if (!f) return null;
  const name = searchedName(f.root);
  const whole = volumes.value.some((v) => v.path.replace(/\/+$/, "") === f.root.replace(/\/+$/, ""));
  const operators = naming.value.conv.codes.operators;
  const toggle = (path: string, on: boolean) => {
    const picked = new Set(f.picked);
    if (on) picked.add(path);
    else picked.delete(path);
    finding.value = { ...f, picked };
  };
  return (
    <div class="finding" role="group" aria-label="Cards found">
      <p>{T.foundCards(name, f.found.length)}</p>
      <ul>
        {f.found.map((c) => (
          <li key={c.path}>
            <label><input type="checkbox" checked={f.picked.has(c.path)}
              onChange={(e) => toggle(c.path, (e.target as HTMLInputElement).checked)} /> {c.name || c.path}</label>
          </li>
        ))}
      </ul>
      {operators.length > 0 && f.found.length > 0 && (
        <div class="owner" role="radiogroup" aria-label="Whose drive is this?">
          <p>Whose drive is this?</p>
          <label><input type="radio" name="owner" checked={f.owner === ""} onChange={() => (finding.value = { ...f, owner: "" })} />
            {" "}Not one person: use Field for each card</label>
          {operators.map((o) => (
            <label key={o.code}><input type="radio" name="owner" checked={f.owner === o.code} onChange={() => (finding.value = { ...f, owner: o.code })} />
              {" "}{o.name ? `${o.name} (${o.code})` : o.code}</label>
          ))}
          <p class="muted"> The operator for any card Field can't place.</p>
        </div>
      )}
      <div class="row">
        {f.found.length > 0 && <button disabled={f.picked.size === 0} onClick={addFound}>{T.addFound(f.picked.size)}</button>}
        <button onClick={cloneFound}>{T.cloneWhole(whole)}</button>
        <button onClick={() => (finding.value = null)}>Cancel</button>
      </div>
      <p class="muted">{T.cloneExplained}</p>
    </div>
  );
}

function NotFinished() {
  const rows = notFinishedRows(history.value, queue.value);
  if (!rows.length) return null;
  return (
    <section aria-label="Not finished">
      <h3>Not finished</h3>
      <ul>
        {rows.map((r) => (
          <li key={r.id}>
            {r.volumeName} {r.rollPath} {r.error ?? r.status}{" "}
            {/* A card or a folder: the program takes it from what the offload recorded at its start. */}
            <button onClick={() => void resume(r.id, r.volumeName, r.bytes, false)}>Resume</button>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** A tile of the "Plugged in" shelf: drag it onto a well, or use its buttons. */
function Tile({ v, isSource, isDest }: { v: DriveListEntry; isSource: boolean; isDest: boolean }) {
  const kind = v.volume.network ? "network" : v.looksLikeCard ? "card" : "drive";
  return (
    <li class="tile" aria-label={v.name} onPointerDown={(e) => answers(v) && startTileDrag(e as unknown as PointerEvent, v)}>
      <strong><span aria-hidden="true">{v.looksLikeCard ? "▭ " : "⛁ "}</span>{v.name}</strong>
      <span class="muted">{[kind, v.volume.fsType ?? "", v.free !== null ? `${sizeText(v.free)} free` : ""].filter(Boolean).join(" · ")}</span>
      {/* A drive that doesn't answer can be neither copied from nor to now: nothing is offered. */}
      {isSource ? <em>Source</em> : isDest ? <em>Destination</em> : !answers(v) ? null : <span class="row">
        <button title={v.looksLikeCard ? "Copy this card" : "Find the card folders on this drive"}
          onClick={() => void (v.looksLikeCard ? addSource(v.path, "card") : findCards(v.path))}>Source</button>
        {!v.looksLikeCard && <button title="Copy cards onto this drive" onClick={() => addDestination(v.path)}>Destination</button>}
      </span>}
    </li>
  );
}

/** The ghost under the pointer while a tile is dragged. */
function Ghost() {
  const d = dragging.value;
  if (d?.kind !== "tile") return null;
  return (
    <div class="drag-ghost" aria-hidden="true" style={{ left: `${d.x + 12}px`, top: `${d.y + 12}px` }}>
      {d.tile.looksLikeCard ? "▭ " : "⛁ "}{d.tile.name}
    </div>
  );
}

/** The well's highlight and label while something is dragged over the screen. */
function wellState(well: Well): { cls: string; label: string | null } {
  const d = dragging.value;
  if (!d) return { cls: "well", label: null };
  const tile = d.kind === "tile" ? d.tile : null;
  const refuses = well === "destinations" && !!tile?.looksLikeCard;
  const over = overWell.value === well;
  return { cls: `well droppable${over ? " over" : ""}${refuses ? " refuses" : ""}`, label: dropLabel(well, tile) };
}

/** Opening the screen starts its drive watch and takes drops from the system; closing stops both. */
function useScreenOpen(): void {
  useEffect(() => {
    const close = openScreen();
    const drops = listenForSystemDrops();
    void readCrewCards();
    return () => {
      drops();
      close();
    };
  }, []);
}

/** The destinations are checked again a moment after the rolls, the drives or the queue change. */
function useDestinationChecks(): void {
  const srcs = sources.value;
  const named = rolls.value;
  const rollKey = srcs.map((s) => `${s.path}|${named.get(s.key)?.path ?? ""}|${s.check ? 1 : 0}|${s.again ? 1 : 0}`).join(";");
  const destKey = dests.value.map((d) => d.path).join(";");
  const volKey = volumes.value.map((v) => v.path).join(";");
  // A copy that begins, or whose first progress says what it has left, changes what the drives must take.
  const queueKey = queue.value.entries.map((e) => `${e.state}|${e.offloadId && live.value[e.offloadId] ? 1 : 0}`).join(";");
  useEffect(() => {
    const t = setTimeout(() => void checkDestinations(sep()), 250);
    return () => clearTimeout(t);
  }, [rollKey, destKey, volKey, queueKey]);
}

/** The time left for the running copy, the queue and the ready sources, and the bytes still to copy. */
function timeToCopy(ready: SourceEntry[], waiting: typeof queue.value.entries, checks: typeof destChecks.value) {
  const running = queue.value.entries.find((e) => e.state === "running");
  const liveEntry = running?.offloadId ? live.value[running.offloadId] : undefined;
  const rate = liveEntry ? liveRate(liveEntry.samples, now.value) : null;
  const runningLeft = running && liveEntry
    ? remainingSeconds(liveEntry.progress, rate, running.item.start ? queuedEstimate(running.item.start.source, running.item.bytes, checks) : null)
    : 0;
  const parts = [
    runningLeft,
    ...waiting.map((e) => waitingSeconds(e.item.bytes, e.item.start ? queuedEstimate(e.item.start.source, e.item.bytes, checks) : null, rate)),
    ...ready.map((s) => waitingSeconds(s.check!.identity.bytes, queuedEstimate(s.check!.path, s.check!.identity.bytes, checks), rate)),
  ];
  const total = totalSeconds(parts);
  const bytes = waiting.reduce((n, e) => n + e.item.bytes, 0) + ready.reduce((n, s) => n + s.check!.identity.bytes, 0);
  return { rate, total, bytes };
}

/** The rolls, destinations and naming of the render the queueing was asked from. */
interface QueueContext {
  named: typeof rolls.value;
  chosen: typeof dests.value;
  ctx: typeof naming.value;
}

/** Queues the given ready sources: their rolls are kept, their chips remembered, and they leave the list. */
async function queueSources(list: SourceEntry[], start: boolean, { named, chosen, ctx }: QueueContext): Promise<void> {
  const records: RollRecord[] = [];
  const chips: Record<string, string> = {};
  const resumed: string[] = [];
  const items = list.map((s): QueueItem => {
    const roll = named.get(s.key)!;
    const prev = roll.kind === "reused" ? s.check!.previous?.row : undefined;
    const parent = s.path.replace(/[\\/]+$/, "").split(/[\\/]/).slice(-2, -1)[0];
    const label = s.kind === "folder" && !s.clone && !s.label.includes("›") && parent ? `${parent} › ${s.label}` : s.label;
    const code = roll.kind === "named" ? roll.facts.cameraCode : undefined;
    const evidence = s.cam || code ? {
      ...(s.cam ? { cameraMake: s.cam.make, cameraModel: s.cam.model } : {}),
      ...(s.cam?.serial ? { cameraSerial: s.cam.serial } : {}),
      ...(code ? { cameraCode: code } : {}),
    } : null;
    const item = queueItemFor(s.key, label, s.check!, roll.path, chosen.map((d) => d.path), ctx.rules, sep(), evidence,
      { comment: T.namedBy(ctx.from), branding: ctx.branding });
    if (roll.kind === "named" && roll.name.record) records.push(roll.name.record);
    if (s.cam) chips[s.key] = cameraChip(s.cam);
    // An unchanged card whose offload into this very roll stopped short (Mavikord was killed, the
    // power went) is resumed, not copied anew: its journal and the copies already verified are
    // taken up, the stopped entry gives way to it rather than offering a Resume of a card already
    // copied, and the room it asks is what its own start finds still missing.
    if (prev && resumesStopped(s.check, roll)) {
      resumed.push(prev.id);
      return { key: `resume-${prev.id}-${Date.now()}`, label, start: null, resume: prev.id, bytes: item.bytes, wholeVolume: item.wholeVolume };
    }
    // A reused roll goes back into the very folders of the earlier offload.
    return prev && item.start ? { ...item, start: { ...item.start, rollPath: prev.rollPath, dests: prev.dests } } : item;
  });
  keepRolls(records);
  queuedChips.value = { ...queuedChips.value, ...chips };
  sources.value = sources.value.filter((s) => !list.includes(s));
  if (!resumed.length) return enqueue(items, start);
  await enqueue(items, false);
  for (const e of queue.value.entries) {
    if (e.state === "stopped" && e.offloadId && resumed.includes(e.offloadId)) await editQueue(e.item.key, "remove");
  }
  if (start) await enqueue([], true);
}

function PluggedIn() {
  const srcs = sources.value;
  const chosen = dests.value;
  const shelf = volumes.value.filter((v) => !v.volume.network);
  return (
    <section aria-label="Plugged in">
      <h3>Plugged in</h3>
      {shelf.length === 0 ? <p class="muted">{T.noVolumes(words().thisComputer)}</p> : (
        <ul class="tiles">
          {shelf.map((v) => (
            <Tile key={v.path} v={v} isSource={srcs.some((s) => s.path === v.path || s.protection?.path === v.path)}
              isDest={chosen.some((d) => isInsideFolder(d.path, v.path))} />
          ))}
        </ul>
      )}
    </section>
  );
}

function SourcesWell({ waiting, total, bytes, addOne, held }: {
  waiting: unknown[]; total: number | null; bytes: number; addOne: AddOne; held: (s: SourceEntry) => string | null;
}) {
  const srcs = sources.value;
  const srcWell = wellState("sources");
  return (
    <section class={srcWell.cls} aria-label="Sources" data-well="sources">
      <h3>Sources</h3>
      {srcWell.label && <p class="drop-label">{srcWell.label}</p>}
      {total !== null && bytes > 0 ? (
        <p>{T.toCopy(sizeText(bytes), durationText(total))} · {T.finishesAround} {clockText(new Date(now.value + total * 1000))}</p>
      ) : srcs.some((s) => wantsCopy(s)) || waiting.length > 0 ? <p class="muted">{T.timeUnknown}</p> : null}
      <PathAdder label="Card or folder path" choose="Add a card or folder…" onAdd={(p) => void findCards(p)} />
      <FindingPanel />
      <ul>{srcs.map((s) => <SourceCard key={s.key} s={s} adding={addOne(s)} held={held(s)} />)}</ul>
      <NotFinished />
    </section>
  );
}

function DestinationsWell({ separate, copies }: { separate: number; copies: number }) {
  const chosen = dests.value;
  const checks = destChecks.value;
  const heading = chosen.length < copies ? T.destHeadingFew(copies) : T.destHeading(separate);
  const destWell = wellState("destinations");
  return (
    <section class={destWell.cls} aria-label="Destinations" data-well="destinations">
      <h3>Destinations</h3>
      {destWell.label && <p class="drop-label">{destWell.label}</p>}
      <p class="muted">{heading}</p>
      {checks && chosen.length > 0 && separate < copies && <p class="note">{T.fewDrives(separate, copies)}</p>}
      {sources.value.map((s) => {
        // A card going back into its earlier roll goes to that roll's drives, whatever is listed here.
        const prev = rolls.value.get(s.key)?.kind === "reused" ? s.check?.previous?.row : undefined;
        if (!prev) return null;
        const { to, notTo } = reusedRollDrives(prev, chosen.map((d) => d.path), volumes.value, sep());
        return <p key={s.key} class="note reused">{T.reusedGoesTo(s.label, to, notTo)}</p>;
      })}
      <PathAdder label="Drive or folder path" choose="Add a drive…" onAdd={addDestination} />
      <ul>
        {chosen.map((d, i) => {
          const c = checks?.[i];
          return (
            <li key={d.path} class="dest" aria-label={d.path}>
              <div class="row">
                <strong>{c?.driveName ?? d.path}</strong>
                <span class="muted grow" title={d.path}>
                  {d.role === "master" ? "Master" : d.role === "backup" ? "Backup" : "Shuttle"} · {d.path}{c?.free != null ? ` · ${sizeText(c.free)} free` : ""}
                </span>
                <button aria-label={`Remove ${d.path}`} onClick={() => removeDestination(d.path)}>×</button>
              </div>
              {c?.problems.map((p) => <p key={p} class="problem">{p}</p>)}
              {c?.notes.map((n) => <p key={n} class="note">{n}</p>)}
              {c && !c.problems.length && <p class="ok">Ready</p>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function OffloadScreen() {
  useScreenOpen();
  useDestinationChecks();
  const srcs = sources.value;
  const chosen = dests.value;
  const checks = destChecks.value;
  const named = rolls.value;
  const ctx = naming.value;
  const copies = ctx.rules.copies;
  const at: QueueContext = { named, chosen, ctx };
  const problems = blockingProblems(chosen, checks);
  const summary = blockSummary(checks);
  const separate = checks ? separateDrives(checks) : 0;
  const ready = srcs.filter((s) => s.check && named.has(s.key) && sourceProblems(s, named.get(s.key)).length === 0);
  const waiting = queue.value.entries.filter((e) => e.state === "waiting");
  // A card unchanged since an offload that left nothing to copy (a resume that just ended Safe
  // to format, above all) has nothing to copy: it stays in the list for the user's "again".
  const toCopy = sourcesToCopy(ready);
  const blocked = problems.length > 0 || (toCopy.length === 0 && waiting.length === 0);
  const { rate, total, bytes } = timeToCopy(toCopy, waiting, checks);

  const copy = async () => {
    if (blocked) return;
    if (separate < copies && !(await askConfirm(T.fewDrives(separate, copies), { title: "Before copying", okLabel: "Copy", cancelLabel: "Cancel" }))) return;
    revealQueue.value = true;
    await queueSources(toCopy, true, at);
  };

  // While the queue runs a card becomes ready to copy (the volume poll found it, or it was added by
  // hand): with the option on it joins the queue by itself, unless that card is queued already.
  // One the drives can't take yet waits in the list and says why, rather than nothing at all.
  const wouldJoin = joiningByThemselves(ready, queue.value, settings.value.joinByThemselves, history.value);
  const joining = problems.length ? [] : wouldJoin;
  const held = (s: SourceEntry) => (problems.length && wouldJoin.includes(s) ? problems[0] : null);
  const joinKey = joining.map((s) => s.key).join(";");
  useEffect(() => {
    if (joining.length) void queueSources(joining, false, at);
  }, [joinKey]);
  const addOne: AddOne = queue.value.running && problems.length === 0
    ? (s: SourceEntry) => (ready.includes(s) ? { label: addToQueueLabel(s.check!.identity.fingerprint, queue.value, history.value), add: () => void queueSources([s], false, at) } : null)
    : () => null;

  return (
    <div class="overlay offload" role="dialog" aria-label={T.title}>
      <button class="close" onClick={() => (overlay.value = null)} aria-label="Close">×</button>
      <div class="row">
        <h2>{T.title}</h2>
        <span class="grow" />
        <button disabled={(!srcs.length && !chosen.length) || setupRunning.value} onClick={() => void runSetupCheck()}>
          {setupRunning.value ? "Checking…" : setupRows.value.length ? "Check again" : "Check my setup"}
        </button>
      </div>
      {warning.value && (
        <p class="warning" role="alert">{warning.value} <button onClick={() => (warning.value = null)} aria-label="Dismiss">×</button></p>
      )}
      {ejectNote.value && <p class="note" role="status">{ejectNote.value}</p>}
      <QueueCards rate={rate} />
      <CardsButton />
      <PluggedIn />
      <div class="wells">
        <SourcesWell waiting={waiting} total={total} bytes={bytes} addOne={addOne} held={held} />
        <DestinationsWell separate={separate} copies={copies} />
      </div>
      <div class="row">
        <button class="primary" disabled={blocked} title={summary ?? undefined} onClick={() => void copy()}>
          Copy and verify
        </button>
        {summary && <span class="problem">{T.copyOff(summary)}</span>}
      </div>
      {problems.length > 0 && chosen.length > 0 && <ul class="problems">{problems.map((p) => <li key={p}>{p}</li>)}</ul>}
      {problems.length > 0 && chosen.length === 0 && <p class="muted">{problems[0]}</p>}
      <SetupCheck />
      <SettingsPanel />
      <Ghost />
    </div>
  );
}
