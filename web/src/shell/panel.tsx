// A panel over the page (Offload, Find in all jobs and the like): one at a time, in the
// `overlay` signal, closed with its × or Escape.
import type { OverlayArea, OverlayId } from "./areas";
import { overlay } from "./appState";
import { NotBuilt } from "./NotBuilt";

type PanelParts = Pick<OverlayArea, "palette" | "shortcuts" | "openers" | "start">;

/** A panel whose screen lands later: its title and what it will do, and that it isn't built yet. */
export function notBuiltPanel(id: OverlayId, title: string, what: string, parts: PanelParts = {}): OverlayArea {
  const Panel = () => (
    <div class="overlay" role="dialog" aria-label={title}>
      <button class="close" onClick={() => (overlay.value = null)} aria-label="Close">×</button>
      <NotBuilt title={title} what={what} />
    </div>
  );
  return {
    kind: "overlay",
    id,
    component: Panel,
    place: "window",
    open: () => (overlay.value = id),
    isOpen: () => overlay.value === id,
    close: () => (overlay.value = null),
    ...parts,
  };
}
