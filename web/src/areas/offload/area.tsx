// Offload: cards and drives copied to two or more drives at once, every copy verified.
import { commandClient } from "../../client/commands";
import { overlay } from "../../shell/appState";
import { actions } from "../../shell/navigation";
import { notBuiltPanel } from "../../shell/panel";

declare module "../../shell/areas" {
  interface OverlayIds {
    offload: true;
  }
}

export const offloadArea = notBuiltPanel(
  "offload", "Offload", "Copy cards and drives to two or more drives at once, every copy verified, with ASC MHL.", {
    palette: () => [{
      rank: 230, section: "Actions", title: "Offload cards…", hint: "Copy to several drives, verified, ASC MHL",
      words: "offload copy card clone drive backup dit verify mhl", goes: "offload", run: actions.offload,
    }],
    // A copy running or finished unseen opens the screen by itself, so nobody misses its end.
    start: () => {
      commandClient.offloadLive().then(
        (live) => {
          if ((live?.running?.length ?? 0) > 0 || (live?.finished?.length ?? 0) > 0) overlay.value = "offload";
        },
        () => {},
      );
    },
  });
