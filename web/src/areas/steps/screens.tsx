// The screens of the nine steps until each is built. A step's work lands in its own folder as an
// area marked built, which takes the place of its screen here.
import type { StepArea } from "../../shell/areas";
import { STEP_NUMBERS } from "../../shell/features";
import { NotBuilt } from "../../shell/NotBuilt";

export const NOT_BUILT_STEPS: StepArea[] = STEP_NUMBERS.map((step) => ({
  kind: "step",
  id: `step-${step}`,
  step,
  component: NotBuilt,
}));
