// The Deliver step's screen: the lead, the stills block (where each photo app finds what was
// saved, and the still-write choice) and the video part, whose exports land on their own.
import { lookView } from "../../shell/navigation";
import { StillsBlock } from "./StillsBlock";

export const DELIVER_TEXTS = {
  stillsLead: "Stills carry everything inside the file, ready for your photo app. ",
  videoLead:
    "Video clips are never changed: their positions, place names, credits and approved keywords go into files your editing software imports.",
  video: "Video",
  videoNotBuilt: "The exports for editing software (shot log, ALE, FCPXML, Premiere XML) are not built yet.",
};

export function DeliverStep() {
  const shows = lookView.value.shows;
  const T = DELIVER_TEXTS;
  return (
    <div class="deliver-step">
      <p class="muted">{shows.stills ? T.stillsLead : ""}{shows.video ? T.videoLead : ""}</p>
      {shows.stills && <StillsBlock />}
      {shows.video && (
        <section aria-label={T.video}>
          <h3>{T.video}</h3>
          <p class="notice">{T.videoNotBuilt}</p>
        </section>
      )}
    </div>
  );
}
