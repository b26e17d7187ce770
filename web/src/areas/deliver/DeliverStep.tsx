// The Deliver step's screen: the lead, the stills block (where each photo app finds what was
// saved, and the still-write choice) and the video part with its exports and lists.
import { lookView } from "../../shell/navigation";
import { StillsBlock } from "./StillsBlock";
import { BrowseButton, ListsBlock, showsLists, VideoBlock } from "./VideoBlock";

export const DELIVER_TEXTS = {
  stillsLead: "Stills carry everything inside the file, ready for your photo app. ",
  videoLead:
    "Video clips are never changed: their positions, place names, credits and approved keywords go into files your editing software imports.",
  video: "Video",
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
          <VideoBlock />
        </section>
      )}
      {showsLists() && <ListsBlock />}
      <BrowseButton />
    </div>
  );
}
