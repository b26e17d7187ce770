// Settings: the on-device picture model and the Gemini key, and the switches of the tips.
import type { ViewArea } from "../../shell/areas";
import { goView } from "../../shell/navigation";
import { GeminiKey } from "./GeminiKey";
import { ModelPanel } from "./ModelPanel";
import { resetTips, toggleTips } from "../../shell/tips";

declare module "../../shell/areas" {
  interface ViewIds {
    settings: true;
  }
}

const Settings = () => (
  <div class="settings-view">
    <h1>Settings</h1>
    <ModelPanel />
    <GeminiKey />
  </div>
);

export const settingsArea: ViewArea = {
  kind: "view",
  id: "settings",
  component: Settings,
  palette: ({ tipsOn }) => [
    { rank: 240, section: "Settings", title: "Gemini key", goes: "settings", run: () => goView("settings") },
    { rank: 250, section: "Settings", title: tipsOn ? "Turn hints and tips off" : "Turn hints and tips on",
      words: "tips hints help onboarding", run: toggleTips },
    { rank: 260, section: "Settings", title: "Show tips again", hint: "Every tip comes back, one at a time",
      words: "tips hints help reset", run: resetTips },
  ],
};
