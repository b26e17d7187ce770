// Briefing packs: productions, their signed list of editors and each shoot's pack for the crew's phones.
import type { OverlayArea } from "../../shell/areas";
import { overlay } from "../../shell/appState";
import { actions } from "../../shell/navigation";
import { closeScreen, PacksScreen } from "./PacksScreen";
import { installPacksCloseGuard, prod } from "./store";

declare module "../../shell/areas" {
  interface OverlayIds {
    packs: true;
  }
}

export const packsArea: OverlayArea = {
  kind: "overlay",
  id: "packs",
  component: PacksScreen,
  place: "window",
  open: () => (overlay.value = "packs"),
  isOpen: () => overlay.value === "packs",
  // Unsaved changes to the production are asked about before the screen goes.
  close: () => {
    if (prod.value?.dirty) void closeScreen();
    else overlay.value = null;
  },
  start: () => installPacksCloseGuard(),
  palette: () => [{ rank: 170, section: "Actions", title: "Briefing packs for crew", goes: "packs", run: actions.briefingPacks }],
};
