// The features catalogue as a view, and one palette entry per catalogue row.
import type { ViewArea } from "../../shell/areas";
import { CATALOGUE, featureShown, isOptional, whereOf, worded } from "../../shell/features";
import { goView, openFeature } from "../../shell/navigation";
import { PALETTE_SKIPS } from "../../shell/palette";
import { FeaturesView } from "./FeaturesView";

declare module "../../shell/areas" {
  interface ViewIds {
    features: true;
  }
}

export const featuresArea: ViewArea = {
  kind: "view",
  id: "features",
  component: FeaturesView,
  palette: ({ job, view: v, visible, words: w }) => [
    { rank: 50, section: "Go to", title: "Features", hint: "Everything Mavikord can do", goes: "features", run: () => goView("features") },
    ...CATALOGUE.filter((f) => !PALETTE_SKIPS.has(f.key)).map((f) => {
      const name = worded(f.name, w);
      return {
        rank: 900,
        section: "Features" as const,
        title: isOptional(f) && !featureShown(f, v) ? `Turn on ${name}` : name,
        hint: `${worded(f.what, w)} · ${whereOf(f, visible, v.shows)}`,
        words: f.words,
        disabled: job.folders.length === 0 && f.step >= 0,
        run: () => openFeature(f.key),
      };
    }),
  ],
};
