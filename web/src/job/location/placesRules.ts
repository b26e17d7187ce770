// The Credits & places step names a file's photographer and finds its track position by the
// Location step's own rules (card names, handovers, split crews, fills), so the credit written
// into a still and the place looked up for it always agree with what the map shows.
import { cameraKey } from "../records";
import { usePhotographer, useTrackMatch } from "../places/step";
import { photographerOf } from "./crew";
import { located } from "./state";

/** Hands the places step the Location rules; done once when the Location step is installed. */
export function connectLocationRules(): void {
  useTrackMatch((f) => {
    const m = located.value.match.get(f.path);
    return m ? { lat: m.lat, lon: m.lon } : null;
  });
  usePhotographer((f, s, c) => {
    const l = located.value;
    const group = l.groupOf.get(f.path) ?? { key: cameraKey(f), label: "" };
    return photographerOf(f, l.utc.get(f.path) ?? null, group, f, {
      cardCredit: s.cardCredit, cameraCredit: s.cameraCredit, holdings: l.holdings, photographer: c.creator,
    });
  });
}
