// Find in all jobs: every job's files searched at once (Ctrl+Shift+F from anywhere).
import type { OverlayArea } from "../../shell/areas";
import { overlay } from "../../shell/appState";
import { actions } from "../../shell/navigation";
import { closeFind, FindDialog } from "./FindDialog";

declare module "../../shell/areas" {
  interface OverlayIds {
    find: true;
  }
}

export const findArea: OverlayArea = {
  kind: "overlay",
  id: "find",
  component: FindDialog,
  place: "window",
  open: () => (overlay.value = "find"),
  isOpen: () => overlay.value === "find",
  close: closeFind,
  palette: ({ words: w }) => [
    { rank: 160, section: "Actions", title: "Find in all jobs", keys: `${w.shortcutShift}F`, goes: "find", run: actions.find },
  ],
  shortcuts: [{ key: "f", shift: true, when: "always", goes: "find", run: actions.find }],
  openers: { find: actions.find },
};
