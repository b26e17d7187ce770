// The job's steps: the steps view, the rail's and the palette's way to each visible step, and
// Ctrl+1 … Ctrl+9. Each step's own screen is an area of its own (see screens.tsx).
import { onlyIf, type ViewArea, type Shortcut } from "../../shell/areas";
import { stepGroup, stepName } from "../../shell/features";
import { actions, goStep, hasFolders, visible } from "../../shell/navigation";
import { StepsView } from "./StepsView";

declare module "../../shell/areas" {
  interface ViewIds {
    steps: true;
  }
}

/** Ctrl+n: the step shown as number n, once the job has folders and n steps show. */
const stepKey = (n: number): Shortcut => ({
  key: String(n),
  shift: false,
  when: "free",
  goes: "steps",
  run: () => {
    const step = visible.value[n - 1];
    if (hasFolders.value && step !== undefined) goStep(step);
  },
});

export const stepsArea: ViewArea = {
  kind: "view",
  id: "steps",
  component: StepsView,
  palette: ({ job: j, view: v, visible: shown, words: w }) => {
    const folders = j.folders.length > 0;
    return [
      ...shown.map((step, i) => ({
        rank: 20,
        section: "Go to" as const,
        title: `${i + 1}. ${stepName(step, v.shows)}`,
        hint: stepGroup(step),
        keys: i < 9 ? `${w.shortcut}${i + 1}` : undefined,
        disabled: !folders && step !== 0,
        goes: "steps" as const,
        run: () => goStep(step),
      })),
      ...onlyIf(folders && j.stillsWithPreview > 0,
        { rank: 130, section: "Actions", title: "Pick selects", hint: "Full-screen culling", run: actions.openPicker }),
    ];
  },
  shortcuts: [1, 2, 3, 4, 5, 6, 7, 8, 9].map(stepKey),
};
