// The screens of the nine steps. Each is its own area, so a step's work lands in its own folder
// and takes its number off this list.
import type { StepArea } from "../../shell/areas";
import { STEP_NUMBERS } from "../../shell/features";
import { NotBuilt } from "../../shell/NotBuilt";

export const NOT_BUILT_STEPS: StepArea[] = STEP_NUMBERS.map((step) => ({
  kind: "step",
  id: `step-${step}`,
  step,
  component: NotBuilt,
}));
