// The command palette (Ctrl+K): every area's entries, searched as the user types.
import type { OverlayArea } from "../../shell/areas";
import { paletteOpen } from "../../shell/appState";
import { Palette } from "./Palette";

declare module "../../shell/areas" {
  interface OverlayIds {
    palette: true;
  }
}

export const paletteArea: OverlayArea = {
  kind: "overlay",
  id: "palette",
  component: Palette,
  place: "window",
  open: () => (paletteOpen.value = true),
  isOpen: () => paletteOpen.value,
  ownKeys: true,
  shortcuts: [{ key: "k", shift: false, when: "always", goes: "palette", run: () => (paletteOpen.value = !paletteOpen.value) }],
};
