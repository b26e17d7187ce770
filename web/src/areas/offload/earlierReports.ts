// The verdicts and reports of earlier offloads, found again after their cards left the queue:
// every offload's report is kept on this computer as well as beside each copy, and the command
// menu shows that folder.
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { isInsideFolder, parentFolder } from "../../client/paths";
import type { HistoryRow } from "../../client/answers/offload";
import { logActivity } from "../../shell/activity";
import { showToast } from "../../shell/toast";
import { OFFLOAD_TEXTS as T } from "./texts";

/** The newest offload's report kept on this computer: of a row's reports, the one on none of its drives. */
export function localReport(rows: HistoryRow[]): string | null {
  const newest = [...rows].sort((a, b) => b.started.localeCompare(a.started));
  for (const r of newest) {
    const here = r.reports.find((p) => p.endsWith(".html") && !r.dests.some((d) => isInsideFolder(p, d)));
    if (here) return here;
  }
  return null;
}

/** Says where the reports of every offload on this computer are, and shows that folder in the file manager. */
export async function showEarlierReports(): Promise<void> {
  let rows: HistoryRow[];
  try {
    rows = (await commandClient.offloadHistory()) ?? [];
  } catch (e) {
    const said = errorText(e);
    logActivity(said, "warn");
    showToast(said);
    return;
  }
  const report = localReport(rows);
  const said = report ? T.historyShown(parentFolder(report)) : T.historyNone;
  logActivity(said);
  showToast(said);
  if (report) await commandClient.revealInFinder(report).catch(() => {});
}
