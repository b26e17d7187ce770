// The problem report, opened from the rail or from the failure toast, and the status bar's
// "Save diagnostics".
import type { OverlayArea } from "../../shell/areas";
import { activityLog } from "../../shell/activity";
import { problemReport } from "../../shell/appState";
import { lastWarnings } from "../../shell/problemReport";
import { saveDiagnostics } from "./diagnosticsAction";
import { ProblemReport } from "./ProblemReport";

declare module "../../shell/areas" {
  interface OverlayIds {
    "problem-report": true;
  }
}

function OpenReport() {
  const open = problemReport.value;
  return open ? <ProblemReport problem={open.problem} /> : null;
}

export const problemReportArea: OverlayArea = {
  kind: "overlay",
  id: "problem-report",
  component: OpenReport,
  place: "window",
  // Opened by itself, it reports the last warnings of the log.
  open: () => (problemReport.value = { problem: lastWarnings(activityLog.value) }),
  isOpen: () => problemReport.value !== null,
  close: () => (problemReport.value = null),
  saveDiagnostics: () => saveDiagnostics(),
};
