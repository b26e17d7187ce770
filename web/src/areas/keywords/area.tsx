// Step 6's own area: its screen, what it needs to know of the computer and the key, and its
// runs in the palette.
import type { StepArea } from "../../shell/areas";
import { busyTask } from "../../shell/activity";
import { PEOPLE_TEXTS, findFaces, peopleNow } from "../../job/people/run";
import { engine, refreshTaggingFacts, tagPreviews } from "../../job/tagging/run";
import { KeywordsStep } from "./KeywordsStep";

export const keywordsStepArea: StepArea = {
  kind: "step", id: "step-6", step: 6, component: KeywordsStep, ownsNext: true,
  start: () => void refreshTaggingFacts(),
  palette: ({ job }) => {
    if (!job.folders.length) return [];
    const busy = busyTask.value !== null;
    return [
      { rank: 141, section: "Actions" as const, title: "Tag remaining previews", words: "keywords captions gemini tag", disabled: busy, run: () => void tagPreviews() },
      ...(peopleNow().on ? [{
        rank: 142, section: "Actions" as const, title: "Find faces", words: "people faces person shown",
        // Without an engine the run could only fail; the hint says what it needs.
        disabled: busy || !engine.value, hint: engine.value ? undefined : PEOPLE_TEXTS.needsModelHint, run: () => void findFaces(),
      }] : []),
    ];
  },
};
