// The job's own areas: the Files step and the page's path box for browsers without file dialogs.
import type { OverlayArea, StepArea } from "../../shell/areas";
import { pathAsk } from "../../job/pathBox";
import { FilesStep } from "./FilesStep";
import { PathBox } from "./PathBox";

declare module "../../shell/areas" {
  interface OverlayIds {
    "path-box": true;
  }
}

export const filesStepArea: StepArea = { kind: "step", id: "step-0", step: 0, built: true, component: FilesStep };

export const pathBoxArea: OverlayArea = {
  kind: "overlay",
  id: "path-box",
  component: PathBox,
  place: "window",
  isOpen: () => pathAsk.value !== null,
  open: () => {
    if (!pathAsk.value) pathAsk.value = { title: "Choose", multiple: true, answer: () => (pathAsk.value = null) };
  },
  close: () => pathAsk.value?.answer(null),
  ownKeys: false,
};
