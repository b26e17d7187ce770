// Step 7's own area.
import type { StepArea } from "../../shell/areas";
import { SaveKeywordsStep } from "./SaveKeywordsStep";

export const saveKeywordsArea: StepArea = { kind: "step", id: "step-7", step: 7, component: SaveKeywordsStep };
