// The picker's Trash dialog and the banner that puts moved files back.
import { words } from "../../client/platform";
import { busyTask } from "../../shell/activity";
import {
  closeTrash, dismissTrashBanner, framesOf, moveToTrash, putBack, setWithDiscarded, trashAsk, trashBanner, trashDialog, TRASH_TEXTS,
} from "../../job/write/trash";

export function TrashDialog() {
  const a = trashAsk.value;
  if (!a) return null;
  const bin = words().bin;
  const d = trashDialog(a, bin, words().thisComputer);
  const busy = busyTask.value !== null;
  const discarded = a.discarded.filter((p) => !a.unstarred.includes(p)).length;
  return (
    <div class="scrim" role="presentation">
      <div class="dialog" role="dialog" aria-modal="true" aria-label={d.title}>
        <h2>{d.title}</h2>
        {discarded > 0 && (
          <label class="choice">
            <input type="checkbox" checked={a.withDiscarded} onChange={(e) => void setWithDiscarded((e.target as HTMLInputElement).checked)} />{" "}
            {TRASH_TEXTS.alsoDiscarded(discarded)}
          </label>
        )}
        <p>{d.body}</p>
        {d.card && <p class="warn">{d.card}</p>}
        <p class="muted">{d.always}</p>
        <div class="row">
          <button class="danger" disabled={!d.canMove || busy || !framesOf(a).length} onClick={() => void moveToTrash(bin)}>
            {TRASH_TEXTS.move(bin)}
          </button>
          <button onClick={closeTrash}>Cancel</button>
        </div>
      </div>
    </div>
  );
}

export function TrashBannerNotice() {
  const b = trashBanner.value;
  if (!b?.rows.length) return null;
  const bin = words().bin;
  return (
    <div class="notice" role="status">
      <span>{TRASH_TEXTS.banner(b.rows.length, bin)}</span>{" "}
      <button disabled={busyTask.value !== null} onClick={() => void putBack(bin)}>{TRASH_TEXTS.putBack}</button>{" "}
      <button aria-label="Dismiss" onClick={dismissTrashBanner}>×</button>
    </div>
  );
}
