// Find in all jobs: every job's files searched at once (Ctrl+Shift+F from anywhere).
import { notBuiltPanel } from "../../shell/panel";
import { actions } from "../../shell/navigation";

declare module "../../shell/areas" {
  interface OverlayIds {
    find: true;
  }
}

export const findArea = notBuiltPanel(
  "find", "Find in all jobs", "Search every job's files by keyword, place, camera, caption or transcript.", {
    palette: ({ words: w }) => [
      { rank: 160, section: "Actions", title: "Find in all jobs", keys: `${w.shortcutShift}F`, goes: "find", run: actions.find },
    ],
    shortcuts: [{ key: "f", shift: true, when: "always", goes: "find", run: actions.find }],
    openers: { find: actions.find },
  });
