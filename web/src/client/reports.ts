// Opening a report file (.html) where the user can read it. The desktop window hands it to the
// computer's browser; a page that already runs in a browser can't ask the computer to start one
// (that fails with the opener's error and shows nothing), so it opens the file in a new tab
// through the bridge's asset route, which shows documents without running their scripts.
import { commandClient } from "./commands";
import { transport } from "./transport";

export const REPORT_TEXTS = {
  blocked: "The browser didn't open a new tab for the report. Allow pop-ups for this address, then press Report again.",
};

/**
 * Opens `path` (a full path ending ".html"). Must be called from the click itself, before any
 * await, so the browser lets it open a tab. Fails with one sentence.
 */
export async function openReportFile(path: string): Promise<void> {
  const t = transport();
  if (t.kind !== "browser") {
    await commandClient.openReport(path);
    return;
  }
  const tab = window.open(t.assetUrl(path), "_blank");
  if (!tab) throw REPORT_TEXTS.blocked;
  tab.opener = null;
}
