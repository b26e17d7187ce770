// The phone link: pairing a phone and taking in its days.
import type { OverlayArea } from "../../shell/areas";
import { overlay } from "../../shell/appState";
import { closePhones, PhoneDialog } from "./PhoneDialog";

declare module "../../shell/areas" {
  interface OverlayIds {
    phone: true;
  }
}

export const phoneArea: OverlayArea = {
  kind: "overlay",
  id: "phone",
  component: PhoneDialog,
  place: "window",
  open: () => (overlay.value = "phone"),
  isOpen: () => overlay.value === "phone",
  close: closePhones,
  palette: () => [{ rank: 150, section: "Actions", title: "Get days from a phone", goes: "phone", run: () => (overlay.value = "phone") }],
};
