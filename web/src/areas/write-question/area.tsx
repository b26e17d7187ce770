// The page's own question box, asked by a writing step's work.
import type { OverlayArea } from "../../shell/areas";
import { pageQuestion } from "../../job/write/question";
import { PageQuestionBox } from "./PageQuestionBox";

declare module "../../shell/areas" {
  interface OverlayIds {
    "write-question": true;
  }
}

export const writeQuestionArea: OverlayArea = {
  kind: "overlay",
  id: "write-question",
  component: PageQuestionBox,
  // It is asked by a step's own work, never opened by id; its scrim covers the window all the same.
  place: "main",
  isOpen: () => pageQuestion.value !== null,
  close: () => pageQuestion.value?.answer(null),
};
