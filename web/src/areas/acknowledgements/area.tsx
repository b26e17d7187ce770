// The acknowledgements list, opened from the rail's footer.
import type { OverlayArea } from "../../shell/areas";
import { aboutOpen } from "../../shell/appState";
import { Acknowledgements } from "./Acknowledgements";

declare module "../../shell/areas" {
  interface OverlayIds {
    acknowledgements: true;
  }
}

export const acknowledgementsArea: OverlayArea = {
  kind: "overlay",
  id: "acknowledgements",
  component: Acknowledgements,
  place: "window",
  open: () => (aboutOpen.value = true),
  isOpen: () => aboutOpen.value,
  close: () => (aboutOpen.value = false),
};
