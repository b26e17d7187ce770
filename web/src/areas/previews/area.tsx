// Step 5's own area: its screen, the background run that makes stills' previews unasked, and
// "Make previews" in the palette.
import type { StepArea } from "../../shell/areas";
import { busyTask } from "../../shell/activity";
import { keepPreviewsMade, makePreviews } from "../../job/previews/run";
import { PreviewsStep } from "./PreviewsStep";

export const previewsStepArea: StepArea = {
  kind: "step", id: "step-5", step: 5, component: PreviewsStep, ownsNext: true, start: keepPreviewsMade,
  palette: ({ job }) => (job.folders.length ? [{
    rank: 140, section: "Actions" as const, title: "Make previews", words: "previews frames clips jpeg",
    disabled: busyTask.value !== null, run: () => void makePreviews(),
  }] : []),
};
