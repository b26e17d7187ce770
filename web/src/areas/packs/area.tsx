// Briefing packs: built and signed for the crew's phones.
import { notBuiltPanel } from "../../shell/panel";
import { actions } from "../../shell/navigation";

declare module "../../shell/areas" {
  interface OverlayIds {
    packs: true;
  }
}

export const packsArea = notBuiltPanel("packs", "Briefing packs", "Build and sign briefing packs for the crew's phones.", {
  palette: () => [{ rank: 170, section: "Actions", title: "Briefing packs for crew", goes: "packs", run: actions.briefingPacks }],
});
