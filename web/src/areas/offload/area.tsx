// Offload: cards and drives copied to two or more drives at once, every copy verified.
import type { OverlayArea } from "../../shell/areas";
import { commandClient } from "../../client/commands";
import { overlay } from "../../shell/appState";
import { actions } from "../../shell/navigation";
import { installCloseGuard } from "./closeGuard";
import { showEarlierReports } from "./earlierReports";
import { OFFLOAD_TEXTS as T } from "./texts";
import { OffloadScreen } from "./OffloadScreen";

declare module "../../shell/areas" {
  interface OverlayIds {
    offload: true;
  }
}

export const offloadArea: OverlayArea = {
  kind: "overlay",
  id: "offload",
  component: OffloadScreen,
  place: "window",
  open: () => (overlay.value = "offload"),
  isOpen: () => overlay.value === "offload",
  // Closing only hides the screen: the queue keeps copying in the program.
  close: () => (overlay.value = null),
  palette: () => [{
    rank: 230, section: "Actions", title: "Offload cards…", hint: "Copy to several drives, verified, ASC MHL",
    words: "offload copy card clone drive backup dit verify mhl", goes: "offload", run: actions.offload,
  }, {
    rank: 231, section: "Actions", title: T.historyTitle, hint: T.historyHint,
    words: "offload history report reports verdict earlier past finished removed ejected safe format", run: () => void showEarlierReports(),
  }],
  // A copy running or finished unseen opens the screen by itself, so nobody misses its end.
  start: () => {
    installCloseGuard();
    commandClient.offloadLive().then(
      (live) => {
        if ((live?.running?.length ?? 0) > 0 || (live?.finished?.length ?? 0) > 0) overlay.value = "offload";
      },
      () => {},
    );
  },
};
