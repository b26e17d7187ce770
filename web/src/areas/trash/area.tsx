// The Trash dialog the picker opens and the banner that puts moved files back.
import { onlyIf, type OverlayArea } from "../../shell/areas";
import { closeTrash, openTrash, openTrashFromPicks, pickedForTrash, trashAsk, trashBanner, TRASH_TEXTS } from "../../job/write/trash";
import { TrashBannerNotice, TrashDialog } from "./TrashDialog";

declare module "../../shell/areas" {
  interface OverlayIds {
    trash: true;
    "trash-banner": true;
  }
}

export const trashArea: OverlayArea = {
  kind: "overlay",
  id: "trash",
  component: TrashDialog,
  place: "window",
  isOpen: () => trashAsk.value !== null,
  // Opened by id it holds no frames and moves nothing; the picker opens it with its frames.
  open: () => void openTrash([], []),
  close: closeTrash,
  // The picker's button, until the picker is on screen: the frames without stars and the discarded ones.
  palette: ({ job, words }) => {
    if (!job.folders.length || !job.stills) return [];
    const { unstarred, discarded } = pickedForTrash();
    return onlyIf(unstarred.length + discarded.length > 0, {
      rank: 135, section: "Actions", title: TRASH_TEXTS.opener(words.bin), hint: TRASH_TEXTS.openerTitle(words.bin), goes: "trash",
      run: () => void openTrashFromPicks(),
    });
  },
};

export const trashBannerArea: OverlayArea = {
  kind: "overlay",
  id: "trash-banner",
  component: TrashBannerNotice,
  place: "main",
  isOpen: () => (trashBanner.value?.rows.length ?? 0) > 0,
};
