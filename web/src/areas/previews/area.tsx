// Step 5's own area: its screen, and the background run that makes stills' previews unasked.
import type { StepArea } from "../../shell/areas";
import { keepPreviewsMade } from "../../job/previews/run";
import { PreviewsStep } from "./PreviewsStep";

export const previewsStepArea: StepArea = {
  kind: "step", id: "step-5", step: 5, built: true, component: PreviewsStep, ownsNext: true, start: keepPreviewsMade,
};
