// Offload: cards and drives copied to two or more drives at once, every copy verified.
import { notBuiltPanel } from "../../shell/panel";
import { actions } from "../../shell/navigation";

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
  });
