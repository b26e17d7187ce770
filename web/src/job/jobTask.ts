// A writing action belongs to the job it was started in. Between its click and its first write it
// may wait on questions (raw files, low space) while the user opens another job; it then writes
// nothing rather than mix the two jobs' files, tracks and records.
import { logActivity, runBusyTask, type BusyWhat } from "../shell/activity";
import { jobOpens } from "./store";

export const JOB_TASK_TEXTS = {
  otherJob: (label: string) => `“${label}” didn't start: another job was opened meanwhile, so nothing was written. Run it again in this job if it's wanted here.`,
};

type Work<T> = Parameters<typeof runBusyTask<T>>[1];

/**
 * Notes the open job now; the answer runs `work` as the window's busy task only while that job is
 * still the open one, else logs why and answers null (as a busy window does).
 */
export function busyInThisJob(): <T>(label: string, work: Work<T>, what?: BusyWhat) => Promise<T | null> {
  const since = jobOpens();
  return (label, work, what) => {
    if (jobOpens() !== since) {
      logActivity(JOB_TASK_TEXTS.otherJob(label), "warn");
      return Promise.resolve(null);
    }
    return runBusyTask(label, work, what);
  };
}
