// The update notice: its place is above every main view but the settings.
import type { OverlayArea } from "../../shell/areas";
import { view } from "../../shell/appState";
import { UpdateNotice } from "./UpdateNotice";

declare module "../../shell/areas" {
  interface OverlayIds {
    update: true;
  }
}

export const updateArea: OverlayArea = {
  kind: "overlay",
  id: "update",
  component: UpdateNotice,
  place: "main",
  isOpen: () => view.value !== "settings",
};
