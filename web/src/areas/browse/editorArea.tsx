// The touch-up editor over Browse & map.
import type { OverlayArea } from "../../shell/areas";
import { browseList, isEditable } from "./BrowseView";
import { Editor, editorOpen, openEditor } from "./Editor";

declare module "../../shell/areas" {
  interface OverlayIds {
    editor: true;
  }
}

function EditorOrNothing() {
  const open = editorOpen.value;
  if (!open) return null;
  if (!open.path) {
    return (
      <div class="overlay" role="dialog" aria-label="Touch up">
        <p>Nothing here can be touched up: raws and DNG files can, while the develop helper is present.</p>
        <button onClick={() => (editorOpen.value = null)}>Done</button>
      </div>
    );
  }
  return <Editor />;
}

export const editorArea: OverlayArea = {
  kind: "overlay",
  id: "editor",
  component: EditorOrNothing,
  place: "window",
  isOpen: () => editorOpen.value !== null,
  // Opened by id it starts on the job's first file that can be touched up.
  open: () => {
    const list = browseList.value.filter(isEditable).map((i) => i.path);
    if (list.length) openEditor(list[0], list);
    else editorOpen.value = { path: "", list: [] };
  },
  close: () => void (editorOpen.value = null),
};
