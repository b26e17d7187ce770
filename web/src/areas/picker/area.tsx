// Pick selects: the full-screen picker over the job's stills, opened from the previews step, the
// keywords step, the overview, Browse & map and the palette.
import type { OverlayArea } from "../../shell/areas";
import { goStep } from "../../shell/navigation";
import { job } from "../../shell/jobState";
import { closePicker, openPicker, Picker } from "./Picker";
import { pickerOpen } from "./model";

declare module "../../shell/areas" {
  interface OverlayIds {
    picker: true;
  }
}

export const pickerArea: OverlayArea = {
  kind: "overlay",
  id: "picker",
  component: Picker,
  place: "window",
  isOpen: () => pickerOpen.value,
  open: () => openPicker(),
  // The picker takes Escape itself (zoom, full screen, the grid, then the save question); this is
  // for the frame's own closing.
  close: () => void closePicker(),
  openers: {
    // The picker needs previews; without any, the Previews step is where they are made.
    pick: () => {
      if (job.value.stillsWithPreview > 0) openPicker();
      else goStep(5);
    },
  },
};
