// The start screen (a job without folders) and the job overview, with the window's actions on the
// job: another window, fast track and the shoot report.
import { job } from "../../shell/jobState";
import { JobOverview, StartScreen } from "./screens";
import { startJob } from "../../job/store";
import { startInbox } from "../../job/filesActions";
import { makeShootReport } from "../../job/shootReport";
import { onlyIf, type ViewArea } from "../../shell/areas";
import { goView, hasFolders, actions } from "../../shell/navigation";
import { followParts } from "./FastTrack";

declare module "../../shell/areas" {
  interface ViewIds {
    overview: true;
  }
}

function Overview() {
  return hasFolders.value ? <JobOverview /> : <StartScreen />;
}

export const overviewArea: ViewArea = {
  kind: "view",
  id: "overview",
  component: Overview,
  palette: ({ job: j, words: w, somethingReady }) => {
    const folders = j.folders.length > 0;
    return [
      { rank: 10, section: "Go to", title: folders ? "Job overview" : "Start", keys: `${w.shortcut}0`, goes: "overview",
        run: () => goView("overview") },
      ...onlyIf(folders, { rank: 110, section: "Actions", title: "Fast track this job", hint: "Runs everything unattended",
        goes: "overview", run: actions.fastTrack }),
      ...onlyIf(folders && somethingReady, { rank: 120, section: "Actions", title: "Save everything that's ready",
        run: actions.saveEverything }),
      ...onlyIf(folders, { rank: 140, section: "Actions", title: "Make a shoot report", run: actions.shootReport }),
      { rank: 200, section: "Actions", title: "New window", hint: "A second job side by side", keys: `${w.shortcutShift}N`,
        run: actions.newWindow },
      { rank: 220, section: "Settings", title: "How cards are copied…", words: "offload offshoot silverstack shotput yoyotta",
        goes: "overview", run: actions.copyQuestion },
    ];
  },
  shortcuts: [
    { key: "0", shift: false, when: "free", goes: "overview", run: () => goView("overview") },
    { key: "n", shift: true, when: "idle", run: () => actions.newWindow() },
  ],
  start: () => {
    const stopJob = startJob();
    const stopInbox = startInbox();
    const stopParts = followParts();
    return () => {
      stopParts();
      stopInbox();
      stopJob();
    };
  },
  openers: {
    report: () => {
      if (job.value.stills + job.value.clips > 0) void makeShootReport();
    },
  },
};
