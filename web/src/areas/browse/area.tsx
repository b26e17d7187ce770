// Browse & map: every picture and clip of the job on a map and in a grid.
import { onlyIf, type ViewArea } from "../../shell/areas";
import { goView, hasFolders } from "../../shell/navigation";
import { BrowseView } from "./BrowseView";

declare module "../../shell/areas" {
  interface ViewIds {
    browse: true;
  }
}

export const browseArea: ViewArea = {
  kind: "view",
  id: "browse",
  component: BrowseView,
  palette: ({ job, words: w }) =>
    onlyIf(job.folders.length > 0, {
      rank: 30, section: "Go to", title: w.browseTitle, hint: "Pictures, the map and stars", keys: `${w.shortcut}B`,
      words: "edit develop exposure white balance crop map view results finished", goes: "browse", run: () => goView("browse"),
    }),
  shortcuts: [
    {
      key: "b", shift: false, when: "free", goes: "browse",
      run: () => {
        if (hasFolders.value) goView("browse");
      },
    },
  ],
  openers: { browse: () => goView("browse") },
};
