// Step 4's failure list: the stills the credits and places couldn't be written to, with the
// same diagnosis, retry and copied list as every other writing step.
import { creditFailures, saveCreditsAndPlaces } from "../../job/places/step";
import { FailureList } from "./FailureList";

export const CREDITS_FAILURES_TITLE = "Files the credits and places couldn't be written to";

export function CreditsFailureList() {
  return (
    <FailureList step={4} title={CREDITS_FAILURES_TITLE} items={creditFailures.value} retry={() => void saveCreditsAndPlaces(true)} />
  );
}
