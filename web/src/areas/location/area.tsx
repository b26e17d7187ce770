// The Location step's three screens.
import { connectLocationRules } from "../../job/location/placesRules";
import { followNewCameras } from "../../job/location/state";
import type { StepArea } from "../../shell/areas";
import { ClocksStep } from "./ClocksStep";
import { MapStep } from "./MapStep";
import { SaveStep } from "./SaveStep";

export const locationStepAreas: StepArea[] = [
  { kind: "step", id: "step-1", step: 1, component: ClocksStep, ownsNext: true, start: followNewCameras },
  { kind: "step", id: "step-2", step: 2, component: MapStep, ownsNext: true },
  { kind: "step", id: "step-3", step: 3, component: SaveStep, ownsNext: true },
];

// Credits & places names photographers and places files by these steps' rules from the start.
connectLocationRules();
