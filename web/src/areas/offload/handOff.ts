// "Add to the job": a verified roll folder handed from the Offload screen to the open job. The
// screen closes (the queue goes on copying); a job without folders starts with this one, any
// other job gets it appended and says so. Reading the folder's files is the Files step's work,
// which follows the job's folder list.
import { job } from "../../shell/jobState";
import { logActivity } from "../../shell/activity";
import { overlay } from "../../shell/appState";
import { showToast } from "../../shell/toast";
import { OFFLOAD_TEXTS as T } from "./texts";

/** Hands the folder `path` (the roll `roll` on one drive) to the open job; answers whether it was new there. */
export function addToJob(path: string, roll: string): boolean {
  overlay.value = null;
  const j = job.value;
  if (j.folders.includes(path)) return false;
  if (j.folders.length === 0) {
    job.value = { ...j, folders: [path] };
    return true;
  }
  job.value = { ...j, folders: [...j.folders, path] };
  const said = T.addedToJob(roll);
  logActivity(said);
  showToast(said);
  return true;
}
