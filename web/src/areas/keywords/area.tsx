// Step 6's own area: its screen, and what it needs to know of the computer and the key.
import type { StepArea } from "../../shell/areas";
import { refreshTaggingFacts } from "../../job/tagging/run";
import { KeywordsStep } from "./KeywordsStep";

export const keywordsStepArea: StepArea = {
  kind: "step", id: "step-6", step: 6, built: true, component: KeywordsStep, ownsNext: true,
  start: () => void refreshTaggingFacts(),
};
