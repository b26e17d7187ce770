// The Deliver step's own area.
import type { StepArea } from "../../shell/areas";
import { DeliverStep } from "./DeliverStep";

export const deliverArea: StepArea = { kind: "step", id: "step-8", step: 8, component: DeliverStep };
