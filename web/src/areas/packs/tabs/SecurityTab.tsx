// The Security & branding tab: the shared folder, the security level and the production's logo.
import { useState } from "preact/hooks";
import { commandClient } from "../../../client/commands";
import { errorText } from "../../../client/errors";
import { checkLogo, fitLogo } from "../logo";
import { normaliseSecurity } from "../security";
import type { Obj } from "../shoot";
import { pickOpen, prod } from "../store";
import { str, value, Field } from "../fields";
import type { TabProps } from "./tab";
import { CrewOnlineSettings } from "../sync/CrewOnlineSettings";

const LEVELS = [["open", "Open"], ["needToKnow", "Need-to-know"], ["locked", "Locked"]] as const;
const PROVIDERS = [["google", "Google Drive"], ["onedrive", "OneDrive"], ["icloud", "iCloud Drive"], ["other", "the production's own cloud folder"]] as const;

export function SecurityTab({ index, draft, ro, set }: TabProps) {
  const sec = normaliseSecurity(draft.security);
  const stored = (draft.security ?? {}) as Obj;
  const sync = (draft.sync ?? {}) as Obj;
  const branding = (draft.branding ?? {}) as Obj;
  const [logoNote, setLogoNote] = useState<string | null>(null);
  const setSec = (k: string, v: unknown) => set("security", k === "level" ? { level: v } : { ...stored, level: sec.level, [k]: v });
  const transports = [["folder", `Shared folder${sec.level === "locked" ? " (off = no cloud)" : ""}`], ["link", "Local-network link"], ["bundle", "Bundles (Send to production)"]] as const;
  const storedLogo = str(branding.logo);
  const badStored = storedLogo !== "" && checkLogo(storedLogo) !== null;
  const chooseLogo = async () => {
    setLogoNote(null);
    const path = await pickOpen({ title: "Choose the logo", filters: [{ name: "Logo", extensions: ["png", "jpg", "jpeg", "svg"] }] }).catch(() => null);
    if (!path) return;
    try {
      const logo = await fitLogo(await commandClient.readLogo(path));
      set("branding", logo, "logo");
    } catch (e) {
      setLogoNote(errorText(e));
    }
  };
  const other = prod.value?.shoots.find((_, i) => i !== index);
  return (
    <div>
      <fieldset aria-label="Shoot folder">
        <legend>Shoot folder</legend>
        <label>Shared folder <Field label="Shared folder" val={sync.folder} disabled={ro} onSet={(v) => set("sync", v, "folder")} /></label>
        <label>Where <Field label="Folder provider" kind="select" options={PROVIDERS} val={sync.folderProvider} disabled={ro} onSet={(v) => set("sync", v, "folderProvider")} /></label>
        <p class="muted mono">{str(sync.shootId)}</p>
      </fieldset>
      <fieldset aria-label="Security">
        <legend>Security</legend>
        <Field label="Security level" kind="select" options={LEVELS} val={sec.level} disabled={ro} onSet={(v) => setSec("level", v)} />
        {transports.map(([k, l]) => (
          <Field key={k} label={l} kind="check" val={sec.transports.includes(k)} disabled={ro}
            onSet={(on) => setSec("transports", on ? [...sec.transports.filter((t) => t !== k), k] : sec.transports.filter((t) => t !== k))} />
        ))}
        <Field label="Reference photos and voice notes may leave the phone" kind="check" val={sec.photos} disabled={ro} onSet={(v) => setSec("photos", v)} />
        <Field label="Send my day" kind="check" val={sec.sendMyDay} disabled={ro} onSet={(v) => setSec("sendMyDay", v)} />
        <Field label="Phone lock before the shoot opens" kind="check" val={sec.appLock} disabled={ro} onSet={(v) => setSec("appLock", v)} />
        <Field label="Screenshots (Android)" kind="check" val={sec.screenshots} disabled={ro} onSet={(v) => setSec("screenshots", v)} />
        <label>Delete days from phones after (days; blank never) <Field label="Retention days" kind="number" val={sec.retentionDays} disabled={ro}
          onSet={(v) => setSec("retentionDays", v)} /></label>
      </fieldset>
      <CrewOnlineSettings draft={draft} ro={ro} set={set} />
      <fieldset aria-label="Company branding">
        <legend>Company branding</legend>
        <p class="muted">Your company's name and logo at the top of the shoot screen on the crew's phones, and on the transfer reports, the security sheet and the wrap report.</p>
        <label>Company name <input aria-label="Company name" maxLength={80} placeholder={prod.value?.production.company ?? ""} value={str(branding.company)}
          disabled={ro} onInput={(e) => set("branding", value(e), "company")} /></label>
        {storedLogo && !badStored && <img class="logo" src={storedLogo} alt="Company logo" />}
        {badStored && <p class="problem">The logo saved here isn't one the phones can show. Choose it again, or remove it.</p>}
        <button disabled={ro} onClick={() => void chooseLogo()}>Choose the logo…</button>
        {storedLogo && <button disabled={ro} onClick={() => set("branding", "", "logo")}>Remove the logo</button>}
        {other && <button disabled={ro} onClick={() => set("branding", structuredClone(other.draft.branding ?? {}))}>Use the same as another shoot</button>}
        {logoNote && <p class="problem">{logoNote}</p>}
      </fieldset>
    </div>
  );
}
