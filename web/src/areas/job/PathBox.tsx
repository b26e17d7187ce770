import { useState } from "preact/hooks";
import { pathAsk, typedPaths } from "../../job/pathBox";

export function PathBox() {
  const ask = pathAsk.value;
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  if (!ask) return null;
  const done = () => {
    const r = typedPaths(text);
    if ("error" in r) return setError(r.error);
    setText("");
    setError("");
    ask.answer(r.paths.length ? (ask.multiple ? r.paths : r.paths.slice(0, 1)) : null);
  };
  return (
    <div class="dialog" role="dialog" aria-label={ask.title}>
      <h2>{ask.title}</h2>
      <p class="muted">{ask.multiple ? "One full path per line." : "The full path."}</p>
      <textarea aria-label="Full paths" rows={4} cols={70} value={text} onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      {error && <p class="warn" role="alert">{error}</p>}
      <div class="row">
        <button class="primary" onClick={done}>Choose</button>
        <button onClick={() => {
          setText("");
          setError("");
          ask.answer(null);
        }}>Cancel</button>
      </div>
    </div>
  );
}
