// Every area of the window, one line each. The order is the palette's tie order, the order the
// overlays are drawn in (later ones on top) and the order Escape closes them in.
import type { Area } from "../shell/areas";
import { acknowledgementsArea } from "./acknowledgements/area";
import { browseArea } from "./browse/area";
import { customiseArea } from "./customise/area";
import { featuresArea } from "./features/area";
import { filesArea } from "./files/area";
import { findArea } from "./find/area";
import { offloadArea } from "./offload/area";
import { overviewArea } from "./overview/area";
import { packsArea } from "./packs/area";
import { paletteArea } from "./palette/area";
import { phoneArea } from "./phone/area";
import { problemReportArea } from "./problem-report/area";
import { settingsArea } from "./settings/area";
import { stepsArea } from "./steps/area";
import { filesStepArea, pathBoxArea } from "./job/area";
import { creditsStepArea } from "./credits/area";
import { locationStepAreas } from "./location/area";
import { previewsStepArea } from "./previews/area";
import { keywordsStepArea } from "./keywords/area";
import { updateArea } from "./update/area";
import { deliverArea } from "./deliver/area";
import { saveKeywordsArea } from "./save-keywords/area";
import { trashArea, trashBannerArea } from "./trash/area";
import { pickerArea } from "./picker/area";
import { editorArea } from "./browse/editorArea";
import { writeQuestionArea } from "./write-question/area";

export const AREAS: readonly Area[] = [
  overviewArea,
  stepsArea,
  filesStepArea,
  creditsStepArea,
  saveKeywordsArea,
  deliverArea,
  ...locationStepAreas,
  previewsStepArea,
  keywordsStepArea,
  browseArea,
  filesArea,
  featuresArea,
  settingsArea,
  updateArea,
  offloadArea,
  packsArea,
  findArea,
  phoneArea,
  customiseArea,
  acknowledgementsArea,
  problemReportArea,
  paletteArea,
  pathBoxArea,
  trashBannerArea,
  trashArea,
  writeQuestionArea,
  // After the dialogs it opens: Escape reaches the Trash dialog or a question before the picker.
  pickerArea,
  editorArea,
];
