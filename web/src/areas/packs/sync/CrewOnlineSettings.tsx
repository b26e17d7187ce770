// Crew online in a shoot's pack: switching it on (an editor, on a saved shoot), taking the key on
// another production computer, the invite link of an Open shoot, and ending it.
import { useEffect, useState } from "preact/hooks";
import { commandClient } from "../../../client/commands";
import { errorText } from "../../../client/errors";
import { askConfirm } from "../../../client/native";
import { inviteLink, joinFromInvite, relayEnd, relayJoin, relaySwitchOn } from "../../../crew/relay/operations";
import { parseSecret, type RelaySecret } from "../../../crew/relay/secret";
import { CREW_INVITE_PAGE } from "../../../crew/relay/settings";
import { relayTexts as T } from "../../../crew/relay/texts";
import { crewRelayAddress } from "../../../shell/config";
import { LEVEL_LABELS } from "../../../delivery/report/shootSheets";
import { normaliseSecurity } from "../security";
import type { Obj } from "../shoot";
import { prod } from "../store";
import { relayHost } from "./crewSession";

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function CrewOnlineSettings({ draft, ro, set }: { draft: Obj; ro: boolean; set: (section: string, v: unknown, key?: string) => void }) {
  const shootId = str((draft.sync as Obj | undefined)?.shootId);
  const relay = draft.relay as Obj | undefined;
  const relayId = str(relay?.relayId);
  const level = normaliseSecurity(draft.security).level;
  const [secret, setSecret] = useState<RelaySecret | null>(null);
  const [note, setNote] = useState<{ text: string; warn: boolean } | null>(null);
  const [link, setLink] = useState("");
  const [busy, setBusy] = useState(false);
  const reload = () => (shootId ? commandClient.crewRelayLoad(shootId).then((t) => setSecret(parseSecret(t)), () => setSecret(null)) : Promise.resolve(setSecret(null)));
  useEffect(() => void reload(), [shootId, relayId]);
  const held = secret && secret.relayId === relayId ? secret : null;
  const act = async (work: () => Promise<string | void>) => {
    setBusy(true);
    try {
      const text = await work();
      if (text) setNote({ text, warn: false });
    } catch (e) {
      setNote({ text: errorText(e), warn: true });
    } finally {
      setBusy(false);
      await reload();
    }
  };
  const toggle = (on: boolean) => act(async () => {
    if (on) {
      const done = await relaySwitchOn(shootId, prod.value?.identity ?? null, crewRelayAddress(), relayHost);
      set("relay", done.relay);
      return done.message;
    }
    if (!held?.owner) throw new Error(T.onlyOwnerEnds);
    if (!(await askConfirm(T.endQuestion, { title: T.endTitle, kind: "warning", okLabel: T.endButton, cancelLabel: "Cancel" }))) return;
    const text = await relayEnd(shootId, held, relayHost);
    set("relay", undefined);
    return text;
  });
  const url = str(relay?.url) || crewRelayAddress();
  return (
    <fieldset aria-label="Crew online">
      <legend>Crew online</legend>
      <p class="muted">{T.feature}</p>
      <label><input type="checkbox" checked={!!relayId} disabled={ro || busy} onChange={(e) => void toggle((e.target as HTMLInputElement).checked)} /> Crew online</label>
      {relayId && <p class="muted">{T.statusLine(relayId, !!held?.owner, !!held)}</p>}
      {relayId && !held && level === "open" && str(relay?.K) && (
        <p>{T.openPackCarries} <button disabled={busy} onClick={() => void act(async () => (await relayJoin(shootId, relayId, str(relay?.K), url, prod.value?.identity ?? null, relayHost)).message)}>{T.useHere}</button></p>
      )}
      {relayId && !held && (
        <label>{T.pasteInvite} <input value={link} onInput={(e) => setLink((e.target as HTMLInputElement).value)} />
          <button disabled={busy || !link.trim()} onClick={() => void act(async () => {
            const done = await joinFromInvite(shootId, relayId, link, url, prod.value?.identity ?? null, relayHost);
            setLink("");
            return done.message;
          })}>Use the link</button>
        </label>
      )}
      {held && level === "open" && (
        <p>{T.inviteLabel} <span class="mono">{inviteLink(CREW_INVITE_PAGE, held)}</span>{" "}
          <button onClick={() => void navigator.clipboard.writeText(inviteLink(CREW_INVITE_PAGE, held)).then(() => setNote({ text: T.inviteCopied, warn: false }),
            () => setNote({ text: T.inviteNotCopied, warn: true }))}>Copy</button></p>
      )}
      {held && level !== "open" && <p class="muted">{T.noInvite(LEVEL_LABELS[level])}</p>}
      {note && <p class={note.warn ? "warn" : ""} role="status">{note.text}</p>}
    </fieldset>
  );
}
