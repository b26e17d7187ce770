// Closing the window ends the program and with it any copy in progress: while the queue runs,
// the user is asked first. Installed at start-up, because the queue copies with the screen closed too.
import { commandClient } from "../../client/commands";
import { askConfirm } from "../../client/native";
import { invoke, listen } from "../../client/transport";
import type { QueueState } from "../../client/answers/offload";
import { OFFLOAD_TEXTS as T } from "./texts";

let copying = false;
let installed = false;

export function installCloseGuard(): void {
  if (installed) return;
  installed = true;
  listen("offload-queue", (q) => (copying = !!(q as QueueState | null)?.running));
  commandClient.offloadQueueGet().then((q) => (copying = !!q?.running), () => {});
  const before = window.__mavikordCloseRequested;
  window.__mavikordCloseRequested = () => {
    if (before?.()) return true;
    if (!copying) return false;
    void askConfirm(T.closeGuard, { title: "Copy in progress", kind: "warning", okLabel: "Close", cancelLabel: "Cancel" }).then(
      (close) => close && invoke("plugin:window|destroy", {}).catch(() => {}),
    );
    return true;
  };
}
