// Step 4's own area.
import type { StepArea } from "../../shell/areas";
import { CreditsStep } from "./CreditsStep";

export const creditsStepArea: StepArea = { kind: "step", id: "step-4", step: 4, component: CreditsStep };
