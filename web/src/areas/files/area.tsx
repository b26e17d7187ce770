// Every file: a table or map of every file of the job and what's in it.
import { onlyIf, type ViewArea } from "../../shell/areas";
import { goView } from "../../shell/navigation";
import { EveryFile } from "./EveryFile";

declare module "../../shell/areas" {
  interface ViewIds {
    files: true;
  }
}

export const filesArea: ViewArea = {
  kind: "view",
  id: "files",
  component: EveryFile,
  palette: ({ job }) =>
    onlyIf(job.folders.length > 0, {
      rank: 40, section: "Go to", title: "Every file", hint: "Table or map of every file and what's in it", goes: "files",
      run: () => goView("files"),
    }),
};
