// The Publish tab: the checks before publishing, what goes out, and publishing.
import { useState } from "preact/hooks";
import type { Obj } from "../shoot";
import { publish, publishPreview } from "../store";
import { str } from "../fields";
import type { TabProps } from "./tab";

export function PublishTab({ index, entry, ro }: TabProps) {
  const [text, setText] = useState("");
  const [includeOld, setIncludeOld] = useState(false);
  const [busy, setBusy] = useState(false);
  const preview = publishPreview(entry);
  const go = async () => {
    setBusy(true);
    if (await publish(index, text, includeOld)) setText("");
    setBusy(false);
  };
  return (
    <div class="publish">
      <p>{preview.goes}</p>
      {preview.checks.length > 0 && (
        <div class="problem" aria-label="Worth a look first"><strong>Worth a look first</strong><ul>{preview.checks.map((c) => <li key={c}>{c}</li>)}</ul></div>
      )}
      <h4>Changes since the last version</h4>
      <ul class="changes">{preview.changes.map((c) => <li key={c}>{c}</li>)}</ul>
      <label>A note for the crew <textarea aria-label="A note for the crew" value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} /></label>
      <label><input type="checkbox" checked={includeOld} onChange={(e) => setIncludeOld((e.target as HTMLInputElement).checked)} /> Include documents sent before (for crew who join now)</label>
      <button disabled={busy || ro} onClick={go}>Publish version {preview.version}</button>
      <h4>Published</h4>
      <ul class="published">
        {entry.history.slice().reverse().map((h) => {
          const by = (h.issuedBy ?? {}) as Obj;
          const when = str(h.issued).replace("T", " ").slice(0, 16);
          return <li key={str(h.version)}>v{str(h.version)} · {when} · {str(by.name)}{str(h.note) ? ` · ${str(h.note)}` : ""}</li>;
        })}
      </ul>
    </div>
  );
}
