// The update notice's state: offered, downloading, installed, or failed.
import { signal } from "@preact/signals";
import { errorText } from "../../client/errors";
import { checkForUpdate, downloadAndInstall, restartProgram, type UpdateOffer } from "../../client/native";
import { listen } from "../../client/transport";
import { addresses } from "../../shell/config";
import { appFiles } from "../../shell/settings";

export type UpdateNotice =
  | { kind: "offer"; offer: UpdateOffer; failure?: string }
  | { kind: "downloading"; offer: UpdateOffer; percent: number | null }
  | { kind: "installed"; offer: UpdateOffer; restartFailure?: string };

export const updateNotice = signal<UpdateNotice | null>(null);

export const UPDATE_TEXTS = {
  offer: (o: UpdateOffer) => `Mavikord ${o.version} is available (you have ${o.currentVersion}).`,
  calm: "Nothing changes until you choose. Your work carries on as it is; the update installs only when you click, and takes effect when you restart.",
  downloading: (p: number | null) => (p === null ? "Downloading…" : `Downloading ${p}%`),
  installed: (o: UpdateOffer) => `Mavikord ${o.version} is installed.`,
  restartFailed: (e: string) => `Mavikord couldn't restart itself (${e}). Quit and open it again to use the new version.`,
  failed: (e: string) => `That didn't work: ${e}. You can also download it from ${addresses().download}.`,
};

/** The offer to show: none when there is none, the check failed or the user skipped that version. */
export function offerToShow(offer: UpdateOffer | null, skipped: string | null): UpdateOffer | null {
  if (!offer) return null;
  return offer.version === skipped ? null : offer;
}

let generation = 0;

export async function checkUpdates(): Promise<void> {
  const mine = ++generation;
  const [offer] = await Promise.all([checkForUpdate().catch(() => null), appFiles.updateSkip.load()]);
  if (mine !== generation) return;
  const show = offerToShow(offer, appFiles.updateSkip.value.value?.version ?? null);
  updateNotice.value = show ? { kind: "offer", offer: show } : null;
}

export function hideUpdate(): void {
  generation++;
  updateNotice.value = null;
}

export async function skipVersion(offer: UpdateOffer): Promise<void> {
  hideUpdate();
  try {
    await appFiles.updateSkip.save({ version: offer.version });
  } catch {
    // a failed write only means the offer comes back next time
  }
}

/**
 * The whole percent of an "update-progress" payload, at most 100; null (read "Downloading…")
 * while the size is unknown or the payload is not understood.
 */
export function downloadPercent(payload: unknown): number | null {
  const { received, total } = (payload ?? {}) as { received?: unknown; total?: unknown };
  if (typeof received !== "number" || !Number.isFinite(received) || typeof total !== "number" || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

export async function install(offer: UpdateOffer): Promise<void> {
  updateNotice.value = { kind: "downloading", offer, percent: null };
  const stop = listen("update-progress", (p) => {
    const now = updateNotice.value;
    if (now?.kind === "downloading" && now.offer === offer) updateNotice.value = { ...now, percent: downloadPercent(p) };
  });
  try {
    await downloadAndInstall();
    updateNotice.value = { kind: "installed", offer };
  } catch (err) {
    updateNotice.value = { kind: "offer", offer, failure: UPDATE_TEXTS.failed(errorText(err)) };
  } finally {
    stop();
  }
}

export async function restart(offer: UpdateOffer): Promise<void> {
  try {
    await restartProgram();
  } catch (err) {
    updateNotice.value = { kind: "installed", offer, restartFailure: UPDATE_TEXTS.restartFailed(errorText(err)) };
  }
}
