// The backups block: how many untouched copies lie beside the files, and the two ways to end them.
import { busyTask } from "../../shell/activity";
import { backupCount, BACKUP_TEXTS, deleteBackups, restoreOriginals } from "../../job/write/backups";

export function BackupsBlock() {
  const n = backupCount();
  const busy = busyTask.value !== null;
  return (
    <section aria-label={BACKUP_TEXTS.title}>
      <h3>{BACKUP_TEXTS.title}</h3>
      {n ? (
        <>
          <p>{BACKUP_TEXTS.count(n)}</p>
          <div class="row">
            <button disabled={busy} onClick={() => void deleteBackups()}>{BACKUP_TEXTS.deleteButton(n)}</button>
            <button disabled={busy} onClick={() => void restoreOriginals()}>{BACKUP_TEXTS.restoreButton}</button>
          </div>
        </>
      ) : (
        <p class="muted">{BACKUP_TEXTS.none}</p>
      )}
    </section>
  );
}
