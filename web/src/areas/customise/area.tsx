// Customise this job, as a dialog over the page.
import { onlyIf, type OverlayArea } from "../../shell/areas";
import { customiseOpen } from "../../shell/appState";
import { actions } from "../../shell/navigation";
import { Customise } from "./Customise";

declare module "../../shell/areas" {
  interface OverlayIds {
    customise: true;
  }
}

export const customiseArea: OverlayArea = {
  kind: "overlay",
  id: "customise",
  component: Customise,
  place: "window",
  open: () => (customiseOpen.value = true),
  isOpen: () => customiseOpen.value,
  close: () => (customiseOpen.value = false),
  palette: ({ job }) =>
    onlyIf(job.folders.length > 0, {
      rank: 150, section: "Actions", title: "Customise this job…", hint: "Stills, video, which steps and features show",
      goes: "customise", run: actions.customise,
    }),
};
