// Fetched only when a job window is opened, so the main window's start stays small.
import { invoke } from "./transport";

/** Opens another window on the same page, labelled "job-" and the time in base 36. */
export async function openJobWindow(now: number = Date.now()): Promise<string> {
  const label = `job-${now.toString(36)}`;
  await invoke("plugin:webview|create_webview_window", {
    label,
    url: "index.html",
    title: "Mavikord",
    width: 1320,
    height: 860,
    minWidth: 1040,
    minHeight: 680,
  });
  return label;
}
