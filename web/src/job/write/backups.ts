// The untouched copies the first write keeps beside each file: deleting them once the files are
// checked, or putting every original back, which undoes everything written here.
import { commandClient } from "../../client/commands";
import { askConfirm } from "../../client/native";
import { logActivity, runBusyTask } from "../../shell/activity";
import type { ExifRun } from "../../client/answers/metadata";
import { isClip } from "../records";
import { change, changeKeywords, keywords, lists, scanFolders, state } from "../store";
import { writeHooks } from "./hooks";
import type { TagRecord } from "./saveKeywords";

const s = (n: number) => (n === 1 ? "" : "s");

export const BACKUP_TEXTS = {
  title: "Backups",
  count: (n: number) => `${n} untouched cop${n === 1 ? "y" : "ies"} on disk`,
  none: "No backup copies yet. One is kept beside each file the first time Mavikord saves into it.",
  deleteButton: (n: number) => `Delete ${n} backup${s(n)}`,
  deleteAsk: (n: number) =>
    `Delete ${n} untouched backup cop${n === 1 ? "y" : "ies"}? After this, the GPS, credits, places and keywords written here can't be undone.`,
  deleteBusy: "Deleting backups",
  deleted: "Backups deleted.",
  restoreButton: "Restore all originals",
  restoreAsk:
    "Put every raw file back as it was before Mavikord first changed it? All GPS, credits, place names, keywords and captions written here will be removed.",
  restoreBusy: "Restoring originals",
  restored: "Originals restored.",
};

/** Job files with an untouched copy beside them. */
export const backupCount = () => lists.value.files.filter((f) => f.hasBackup).length;

const sentence = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

function report(run: ExifRun, fallback: string): void {
  if (run.stderr?.trim()) logActivity(run.stderr.trim(), "warn");
  logActivity(run.stdout?.trim() || fallback);
}

/** Asks, then deletes every backup under the job's folders. Answers whether it ran. */
export async function deleteBackups(): Promise<boolean> {
  const n = backupCount();
  const ok = await askConfirm(BACKUP_TEXTS.deleteAsk(n), {
    title: "Delete backups", kind: "warning", okLabel: "Delete backups", cancelLabel: "Cancel",
  });
  if (!ok) return false;
  const ran = await runBusyTask(BACKUP_TEXTS.deleteBusy, async () => {
    await writeHooks.waitForPreviews();
    try {
      report(await commandClient.deleteBackups(state.value.folders), BACKUP_TEXTS.deleted);
    } catch (e) {
      logActivity(sentence(e), "error");
    }
    await scanFolders(state.value.folders, false);
    return true;
  });
  return ran === true;
}

/**
 * Asks, then puts every original back. The files no longer hold anything written here, so
 * every tag record is marked unsaved and forgets the keywords and stars it last saved, and the
 * picker's saved stars are forgotten too: the next save writes them all again.
 */
export async function restoreOriginals(): Promise<boolean> {
  const ok = await askConfirm(BACKUP_TEXTS.restoreAsk, {
    title: "Restore originals", kind: "warning", okLabel: "Restore originals", cancelLabel: "Cancel",
  });
  if (!ok) return false;
  const ran = await runBusyTask(BACKUP_TEXTS.restoreBusy, async () => {
    await writeHooks.waitForPreviews();
    try {
      report(await commandClient.restoreOriginals(state.value.folders), BACKUP_TEXTS.restored);
    } catch (e) {
      logActivity(sentence(e), "error");
      return true;
    }
    forgetSavedState();
    writeHooks.clearReviewUndo();
    await scanFolders(state.value.folders, false);
    return true;
  });
  return ran === true;
}

function forgetSavedState(): void {
  const paths = Object.keys(keywords.value.tags);
  changeKeywords(
    (doc) => {
      for (const p of paths) {
        const t = doc.tags[p] as TagRecord | undefined;
        if (!t || typeof t !== "object") continue;
        const next: TagRecord = { ...t, written: false };
        delete next.writtenKeywords;
        delete next.ratingSaved;
        doc.tags[p] = next;
      }
    },
    { tags: paths },
  );
  change((n) => (n.picksSaved = {}));
}

export const stillCount = () => lists.value.files.filter((f) => !isClip(f)).length;
