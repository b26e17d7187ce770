// The writing steps' areas: step 7's screen, the Deliver step's screen, the page's own question
// box, the Trash dialog the picker opens and the banner that puts moved files back.
import { onlyIf, type OverlayArea, type StepArea } from "../../shell/areas";
import { PageQuestionBox } from "./PageQuestionBox";
import { pageQuestion } from "./question";
import { SaveKeywordsStep } from "./SaveKeywordsStep";
import { DeliverStep } from "./DeliverStep";
import { closeTrash, openTrash, openTrashFromPicks, pickedForTrash, trashAsk, trashBanner, TRASH_TEXTS } from "./trash";
import { TrashBannerNotice, TrashDialog } from "./TrashDialog";

declare module "../../shell/areas" {
  interface OverlayIds {
    "write-question": true;
    trash: true;
    "trash-banner": true;
  }
}

export const saveKeywordsArea: StepArea = { kind: "step", id: "step-7", step: 7, component: SaveKeywordsStep };

export const deliverArea: StepArea = { kind: "step", id: "step-8", step: 8, component: DeliverStep };

export const writeQuestionArea: OverlayArea = {
  kind: "overlay",
  id: "write-question",
  component: PageQuestionBox,
  // It is asked by a step's own work, never opened by id; its scrim covers the window all the same.
  place: "main",
  isOpen: () => pageQuestion.value !== null,
  close: () => pageQuestion.value?.answer(null),
};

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
