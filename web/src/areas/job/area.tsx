// The job's own areas: the Files step with the job's actions (add folders, new, open, merge), and
// the page's path box for browsers without file dialogs.
import { saveEverything } from "../../job/fastTrack/run";
import { words } from "../../client/platform";
import { chooseAndAddFolders } from "../../job/filesActions";
import { pathAsk } from "../../job/pathBox";
import { mergeJob, newJob, openJob } from "../../job/store";
import { onlyIf, type OverlayArea, type StepArea } from "../../shell/areas";
import { actions } from "../../shell/navigation";
import { FilesStep } from "./FilesStep";
import { PathBox } from "./PathBox";

declare module "../../shell/areas" {
  interface OverlayIds {
    "path-box": true;
  }
}

export const filesStepArea: StepArea = {
  kind: "step",
  id: "step-0",
  step: 0,
  component: FilesStep,
  // The frame's rail, palette and shortcuts start these through the frame's own checks (no task
  // running, no files being read), so each is written here once.
  jobActions: {
    addFolders: () => void chooseAndAddFolders(words().fileManager),
    newJob: () => void newJob(),
    openJob: () => void openJob(),
    merge: () => void mergeJob(),
    saveEverything: () => void saveEverything(),
  },
  palette: ({ job: j, words: w }) => {
    const folders = j.folders.length > 0;
    return [
      { rank: 100, section: "Actions", title: "Add folders of photos and clips…", run: actions.addFolders },
      { rank: 180, section: "Actions", title: "New job", keys: `${w.shortcut}N`, run: actions.newJob },
      { rank: 190, section: "Actions", title: "Open a saved job…", keys: `${w.shortcut}O`, run: actions.openJob },
      ...onlyIf(folders, { rank: 210, section: "Actions", title: "Merge a saved job into this one…",
        hint: "Folders, tracks, pins, stars, touch-ups and keywords", words: "combine import multiple cards", run: actions.merge }),
    ];
  },
  shortcuts: [
    { key: "o", shift: false, when: "idle", run: () => actions.openJob() },
    { key: "n", shift: false, when: "idle", run: () => actions.newJob() },
  ],
};

export const pathBoxArea: OverlayArea = {
  kind: "overlay",
  id: "path-box",
  component: PathBox,
  place: "window",
  isOpen: () => pathAsk.value !== null,
  open: () => {
    if (!pathAsk.value) pathAsk.value = { title: "Choose", multiple: true, answer: () => (pathAsk.value = null) };
  },
  close: () => pathAsk.value?.answer(null),
  ownKeys: false,
};
