// The Shoot sync panel: the current shoot's members and devices, its shared folder, bundles,
// its key, Crew online, and the security sheet and wrap report. All checking and copying of the
// crew's files is the program's; this panel chooses folders, calls commands and words results.
import { Fragment } from "preact";
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { commandClient } from "../../../client/commands";
import type { MemberSummary } from "../../../client/answers/crew";
import { errorText } from "../../../client/errors";
import { askConfirm } from "../../../client/native";
import { baseName, pathSeparator } from "../../../client/paths";
import { words } from "../../../client/platform";
import { logActivity } from "../../../shell/activity";
import { securitySheetHtml, wrapReportHtml } from "../../../delivery/report/shootSheets";
import { readShootSync, updateShootSync } from "../../../crew/shootSync";
import { loadCurrentShoot, onShootPublished, type CurrentShoot } from "../context";
import { loadIdentity } from "../production";
import { pickFiles, pickFolder, pickSave } from "../store";
import { SHOOT_SYNCED } from "../../phone/phones";
import { CrewPanel } from "./CrewPanel";
import { gatherWrap, sheetInput } from "./sheets";
import { connectedText, deviceLine, headerLine, heldPhoneLine, heldPhones, receiptText, receivedJson, shootFolderIn, shortDate, syncTexts as T } from "./shootSync";

export const SHOOT_DATA_CHANGED = "shoot-data-changed";

interface PanelState {
  shoot: CurrentShoot | null;
  sync: Record<string, unknown>;
  members: MemberSummary[];
  key: { keyVersion: number; recoveryCode?: string } | null;
}

export const panel = signal<PanelState>({ shoot: null, sync: {}, members: [], key: null });
export const busyOp = signal<string | null>(null);

/** What a button says while its operation runs. */
const BUSY: Record<string, string> = {
  write: "Writing…", read: "Reading…", inbox: "Reading…", add: "Adding…", make: "Making…", sheet: "Saving…", wrap: "Saving…",
  forget: "Forgetting…", device: "Saving…", restore: "Saving…",
};
export const panelNote = signal<{ text: string; warn: boolean } | null>(null);

export async function refreshPanel(): Promise<void> {
  const shoot = await loadCurrentShoot();
  if (!shoot) {
    panel.value = { shoot: null, sync: {}, members: [], key: null };
    return;
  }
  const sync = await readShootSync(shoot.shootId);
  const members = await commandClient.shootMembers(shoot.shootId).catch(() => [] as MemberSummary[]);
  let key = null as PanelState["key"];
  if (shoot.security.level === "locked") {
    const status = await commandClient.shootKeyStatus(shoot.shootId).catch(() => null);
    const before = panel.value.key;
    // The recovery code stays only while the key it belongs to is the one held.
    if (status) key = { keyVersion: status.keyVersion, ...(before?.recoveryCode && before.keyVersion === status.keyVersion ? { recoveryCode: before.recoveryCode } : {}) };
  }
  panel.value = { shoot, sync, members: Array.isArray(members) ? members : [], key };
}

/** Runs one operation under its busy label; the panel is refreshed and its host told after. */
async function run(label: string, work: () => Promise<void>): Promise<void> {
  if (busyOp.value) return;
  busyOp.value = label;
  try {
    await work();
  } catch (e) {
    panelNote.value = { text: errorText(e), warn: true };
  } finally {
    busyOp.value = null;
    await refreshPanel();
    window.dispatchEvent(new CustomEvent(SHOOT_DATA_CHANGED));
  }
}

const pc = () => words().thisComputer;

async function chooseFolder(s: CurrentShoot): Promise<void> {
  try {
    const path = await pickFolder(T.chooseFolderTitle(pc()));
    if (!path) return;
    await updateShootSync(s.shootId, { folderPath: shootFolderIn(path, s.name, pathSeparator()) });
  } catch (e) {
    panelNote.value = { text: errorText(e), warn: true };
  }
  await refreshPanel();
}

async function createFolder(s: CurrentShoot, folder: string): Promise<void> {
  const pack = await commandClient.shootPackLoad(s.shootId).catch(() => null);
  const client = s.clientPlaces as { name?: unknown; features?: unknown[] } | null;
  const places: [string, string][] = client && Array.isArray(client.features) && client.features.length > 0
    ? [[typeof client.name === "string" && client.name ? client.name : "Client", JSON.stringify(client)]] : [];
  const record = {
    v: 2, shootId: s.shootId, name: s.name, from: s.from || "", to: s.to || "", timeZone: "", productionKey: s.ownerFingerprint || "",
    level: s.security.level, keyVersion: panel.value.key?.keyVersion ?? 0,
  };
  const written = await commandClient.shootFolderCreate(folder, record, s.members.map((m) => [m.id, m.name] as [string, string]), pack ? s.packName : null, pack, places);
  const emails = s.members.some((m) => m.email);
  panelNote.value = { text: T.folderReady(written, s.members.length, emails), warn: false };
  logActivity(T.folderLog(s.name, written));
  await commandClient.shootFolderCards(written).catch(() => undefined);
}

async function readFolder(s: CurrentShoot, folder: string): Promise<void> {
  await commandClient.shootFolderCards(folder).catch(() => undefined);
  const scan = await commandClient.shootFolderScan(folder);
  for (const e of scan.errors ?? []) logActivity(`Shoot folder: ${e}`, "warn");
  const receipts = (scan.members ?? []).map(receiptText);
  const fresh = (scan.members ?? []).reduce((n, r) => n + (r.copied || 0), 0);
  panelNote.value = scan.members?.length
    ? { text: T.scanResult(scan.members.length, fresh, receipts), warn: (scan.errors ?? []).length > 0 }
    : { text: T.nobody, warn: (scan.errors ?? []).length > 0 };
  if (fresh > 0) logActivity(T.scanLog(receipts));
  if (s.security.level === "locked" && s.security.retentionDays) {
    const identity = await loadIdentity(s.productionId).catch(() => null);
    if (!identity) return;
    // Each receipt goes back into the folder it was read from, for the phone it answers, with
    // only what this computer holds from that phone.
    for (const r of scan.members ?? []) {
      if (!r.folder || !r.heldFiles?.length) continue;
      const text = await receivedJson(s.shootId, identity, { memberId: r.memberId, deviceId: r.deviceId, deviceKey: r.deviceKey }, r.heldFiles);
      await commandClient.shootFolderWrite(folder, r.folder, "received.json", text).catch(() => undefined);
    }
  }
}

async function copyShareList(s: CurrentShoot): Promise<void> {
  const emails = s.members.map((m) => m.email).filter(Boolean);
  if (!emails.length) {
    panelNote.value = { text: T.noEmails, warn: false };
    return;
  }
  const list = emails.join(", ");
  try {
    await navigator.clipboard.writeText(list);
    panelNote.value = { text: T.shareCopied(emails.length, s.members.length), warn: false };
  } catch {
    panelNote.value = { text: T.shareNotCopied(list), warn: true };
  }
}

async function readInbox(s: CurrentShoot, inbox: string): Promise<void> {
  const receipts = (await commandClient.shootInboxScan(inbox, s.shootId)).map(receiptText);
  panelNote.value = { text: T.inboxResult(receipts), warn: false };
  if (receipts.length) logActivity(T.inboxLog(receipts));
}

async function addBundles(s: CurrentShoot): Promise<void> {
  const paths = await pickFiles({ title: T.addTitle, filters: [{ name: "Mavikord sync bundle", extensions: ["mksync"] }] });
  if (!paths.length) return;
  const results: string[] = [];
  for (const p of paths) {
    try {
      results.push(receiptText(await commandClient.shootBundleAdd(p, s.shootId)));
    } catch (e) {
      results.push(`${baseName(p)}: ${errorText(e)}`);
    }
  }
  panelNote.value = { text: results.join(" · "), warn: false };
  logActivity(T.bundlesLog(results));
}

async function makeKey(s: CurrentShoot): Promise<void> {
  const held = panel.value.key;
  if (held && !(await askConfirm(T.rotateQuestion(held.keyVersion), { title: "Rotate the shoot key", kind: "warning", okLabel: "Rotate", cancelLabel: "Cancel" }))) return;
  const made = await commandClient.shootKeyNew(s.shootId);
  panel.value = { ...panel.value, key: { keyVersion: made.keyVersion, recoveryCode: made.recoveryCode } };
  logActivity(T.keyLog(made.keyVersion, s.name));
}

async function saveSheet(s: CurrentShoot, kind: "sheet" | "wrap"): Promise<void> {
  const what = kind === "sheet" ? "Security sheet" : "Wrap report";
  const lower = kind === "sheet" ? "security sheet" : "wrap report";
  const path = await pickSave({ title: kind === "sheet" ? "Save the shoot security sheet" : "Save the wrap report",
    defaultPath: `${s.name} ${lower}.html`, filters: [{ name: "Web page", extensions: ["html"] }] });
  if (!path) return;
  try {
    const html = kind === "sheet" ? securitySheetHtml(sheetInput(s)) : wrapReportHtml(await gatherWrap(s, panel.value.members));
    await commandClient.writeTextFile(path, html);
    await commandClient.openReport(path).catch(() => undefined);
    const file = baseName(path);
    logActivity(T.savedLog(what, file));
    panelNote.value = { text: T.saved(what, file), warn: false };
  } catch (e) {
    panelNote.value = { text: T.saveFailed(lower, errorText(e)), warn: true };
  }
}

function Members({ s }: { s: CurrentShoot }) {
  const [devices, setDevices] = useState(false);
  const states = panel.value.members;
  const byId = new Map(states.map((m) => [m.memberId, m]));
  const extra = states.filter((m) => !s.members.some((p) => p.id === m.memberId));
  const forget = (m: MemberSummary) => run("forget", async () => {
    if (!(await askConfirm(T.forgetQuestion(m.name || m.memberId, m.days.length, pc(), m.received), { title: "Forget member", kind: "warning", okLabel: "Forget", cancelLabel: "Cancel" }))) return;
    const gone = await commandClient.shootMemberForget(s.shootId, m.memberId);
    // A phone told earlier that its files are kept here is told now that none are.
    const folder = typeof panel.value.sync.folderPath === "string" ? panel.value.sync.folderPath : "";
    let retold = false;
    if (gone?.folder && folder && s.security.level === "locked" && s.security.retentionDays) {
      const identity = await loadIdentity(s.productionId).catch(() => null);
      if (identity) {
        const text = await receivedJson(s.shootId, identity, { memberId: m.memberId }, []);
        retold = await commandClient.shootFolderWrite(folder, gone.folder, "received.json", text).then(() => true, () => false);
      }
    }
    const name = m.name || m.memberId;
    panelNote.value = { text: retold && gone.told > 0 ? T.forgottenTold(name, gone.told) : T.forgotten(name), warn: false };
  });
  // A further phone that names a member waits here, under its member: until the user accepts it,
  // the program takes in nothing of it, as anyone who can write the shared folder can name a member.
  // The member goes by the name the user knows (the pack's, else the one their accepted phones
  // gave); what the phone says of itself stands apart, as its claim.
  const held = (m: MemberSummary, known: string) => heldPhones(m).map((d) => {
    const name = known || m.memberId;
    const decide = (accept: boolean) => run("device", async () => {
      if (accept) await commandClient.shootDeviceAccept(s.shootId, m.memberId, d.deviceId);
      else await commandClient.shootDeviceBlock(s.shootId, m.memberId, d.deviceId, true);
      panelNote.value = { text: accept ? T.accepted(d.device, name) : T.blocked(d.device, name), warn: false };
    });
    return (
      <tr key={`${m.memberId}/${d.deviceId}`} class="held-phone">
        <td>{T.newPhone(name)}<button disabled={!!busyOp.value} onClick={() => void decide(true)}>Accept</button>{" / "}
          <button disabled={!!busyOp.value} onClick={() => void decide(false)}>Block</button></td>
        <td colSpan={3}>{heldPhoneLine(d)}</td>
      </tr>
    );
  });
  return (
    <>
      <table class="members">
        <thead><tr><th>Member</th><th>Connected</th><th>Days here</th><th>Last sync</th></tr></thead>
        <tbody>
          {s.members.map((m) => {
            const st = byId.get(m.id);
            return (
              <Fragment key={m.id}>
                <tr class={st ? "" : "muted"}>
                  <td>{m.name}{m.email ? <span class="muted">{` ${m.email}`}</span> : null}</td>
                  <td>{connectedText(st)}</td><td>{st ? st.days.length : 0}</td><td>{shortDate(st?.lastSync ?? "")}</td>
                </tr>
                {st ? held(st, m.name) : null}
              </Fragment>
            );
          })}
          {extra.map((m) => (
            <Fragment key={m.memberId}>
              <tr>
                <td>{T.notInPack(m.name || m.memberId)} <button disabled={!!busyOp.value} onClick={() => void forget(m)}>Forget</button></td>
                <td>{connectedText(m)}</td><td>{m.days.length}</td><td>{shortDate(m.lastSync)}</td>
              </tr>
              {held(m, m.name)}
            </Fragment>
          ))}
        </tbody>
      </table>
      <button onClick={() => setDevices(!devices)}>Devices…</button>
      {devices && (
        <ul class="devices">
          {states.flatMap((m) => m.devices.map((d) => (
            <li key={`${m.memberId}/${d.deviceId}`}>
              {deviceLine(m, d)}{" "}
              <button disabled={!!busyOp.value} onClick={() => void run("device", () => commandClient.shootDeviceBlock(s.shootId, m.memberId, d.deviceId, !d.blocked).then(() => undefined))}>
                {d.blocked ? "Allow again" : "Remove from the shoot"}
              </button>
            </li>
          )))}
        </ul>
      )}
    </>
  );
}

function KeyBlock({ s }: { s: CurrentShoot }) {
  const [code, setCode] = useState("");
  const key = panel.value.key;
  const b = busyOp.value;
  return (
    <div class="shoot-key">
      <p>{T.key(key?.keyVersion ?? null, pc())}</p>
      <button disabled={!!b} onClick={() => void run("make", () => makeKey(s))}>{b === "make" ? BUSY.make : key ? "Rotate the key…" : "Make the shoot key"}</button>
      {key?.recoveryCode && (
        <div class="recovery">
          <p>{T.recoveryLabel}</p>
          <p class="mono">{key.recoveryCode}</p>
          <p class="muted">{T.recoveryNote}</p>
          <button onClick={() => (panel.value = { ...panel.value, key: { keyVersion: key.keyVersion } })}>Hide the recovery code</button>
        </div>
      )}
      {!key && (
        <label>{T.restoreLabel}
          <input class="mono" value={code} onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          <button disabled={!!b || code.replace(/\s/g, "").length < 52} onClick={() => void run("restore", async () => {
            await commandClient.shootKeyRestore(s.shootId, code, s.keyVersion || 1);
            setCode("");
            panelNote.value = { text: T.restored, warn: false };
          })}>Restore the key</button>
        </label>
      )}
    </div>
  );
}

export function ShootSyncPanel() {
  useEffect(() => {
    void refreshPanel();
    const again = () => void refreshPanel();
    const stop = onShootPublished(again);
    window.addEventListener(SHOOT_SYNCED, again);
    window.addEventListener("focus", again);
    return () => {
      stop();
      window.removeEventListener(SHOOT_SYNCED, again);
      window.removeEventListener("focus", again);
    };
  }, []);
  const { shoot: s, sync } = panel.value;
  if (!s) return <section class="shoot-sync" aria-label="Shoot sync"><p class="muted">{T.noShoot}</p></section>;
  const folder = typeof sync.folderPath === "string" ? sync.folderPath : "";
  const inbox = typeof sync.inboxPath === "string" ? sync.inboxPath : "";
  const t = s.security.transports;
  const b = busyOp.value;
  const label = (id: string, idle: string) => (b === id ? BUSY[id] : idle);
  return (
    <section class="shoot-sync" aria-label="Shoot sync">
      <h2>{T.title(s.name)}</h2>
      <p class="muted">{headerLine(s)}</p>
      {panelNote.value && <p class={panelNote.value.warn ? "warn" : ""} role="status">{panelNote.value.text}</p>}
      <Members s={s} />
      {t.includes("folder") && (
        <div class="shared-folder">
          <p>{T.folder(folder, pc())}</p>
          <button disabled={!!b} onClick={() => void chooseFolder(s)}>{folder ? "Change…" : "Choose…"}</button>{" "}
          <button disabled={!!b || !folder} title={T.createTitle(s.members.map((m) => m.name), pc())}
            onClick={() => void run("write", () => createFolder(s, folder))}>{label("write", "Create or refresh the folder")}</button>{" "}
          <button disabled={!!b || !folder} onClick={() => void run("read", () => readFolder(s, folder))}>{label("read", "Read the folder now")}</button>{" "}
          <button onClick={() => void copyShareList(s)}>Copy share list</button>
        </div>
      )}
      {t.includes("bundle") && (
        <div class="bundles">
          <p>{T.inbox(inbox)}</p>
          <button disabled={!!b} onClick={() => void (async () => {
            const path = await pickFolder(T.inboxTitle);
            if (!path) return;
            await updateShootSync(s.shootId, { inboxPath: path });
            await run("inbox", () => readInbox(s, path));
          })()}>{inbox ? "Change inbox…" : "Choose an inbox folder…"}</button>{" "}
          <button disabled={!!b || !inbox} onClick={() => void run("inbox", () => readInbox(s, inbox))}>Read the inbox</button>{" "}
          <button disabled={!!b} onClick={() => void run("add", () => addBundles(s))}>{label("add", "Add bundles…")}</button>
        </div>
      )}
      {s.security.level === "locked" && <KeyBlock s={s} />}
      {s.relay && <CrewPanel shoot={s} onDays={() => void refreshPanel()} />}
      <div class="sheets">
        <button disabled={!!b} onClick={() => void run("sheet", () => saveSheet(s, "sheet"))}>{label("sheet", "Security sheet for the client…")}</button>{" "}
        <button disabled={!!b} onClick={() => void run("wrap", () => saveSheet(s, "wrap"))}>{label("wrap", "Wrap report…")}</button>
        <p class="muted">{T.phonesJoin}</p>
      </div>
    </section>
  );
}
