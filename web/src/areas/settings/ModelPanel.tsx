// The on-device picture model: its status, the download with its progress, and its removal.
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { listen } from "../../client/transport";
import { refreshTaggingFacts } from "../../job/tagging/run";

interface Progress { done: number; total: number; file?: string }
interface PackStatus { installed: boolean; downloadBytes: number; downloading: Progress | null; folder: string; model: string }

/** Where the download comes from and what it sends, as the README's list of connections says it. */
export const MODEL_SOURCE_TEXT =
  "Once, and only when you click: the files come from Hugging Face, GitHub and the npm registry, and each is checked before it's used. The requests carry Mavikord's name and nothing of yours; finding keywords, faces and shots with the model sends nothing anywhere.";

export const mb = (bytes: number) => `${Math.round(bytes / 1_000_000).toLocaleString("en-GB")} MB`;

/** The download's progress as last painted; events arrive per chunk, the bar moves once a frame. */
export const packProgress = signal<Progress | null>(null);
let pending: Progress | null = null;
let framed = false;

export function takeProgress(p: unknown, frame: (paint: () => void) => void = (f) => void requestAnimationFrame(f)): void {
  const q = p as Progress | null;
  pending = q && typeof q.total === "number" && q.total > 0 ? { done: q.done, total: q.total, file: q.file } : null;
  if (framed) return;
  framed = true;
  frame(() => {
    framed = false;
    packProgress.value = pending;
  });
}

export function ModelPanel({ compact = false }: { compact?: boolean }) {
  const [status, setStatus] = useState<PackStatus | null | "none">(null);
  const [failure, setFailure] = useState<string | null>(null);
  const read = async () => {
    try {
      const s = (await commandClient.senseStatus()) as PackStatus;
      setStatus(s);
      if (s?.downloading && s.downloading.total > 0) packProgress.value = s.downloading;
    } catch {
      setStatus("none");
    }
  };
  useEffect(() => {
    void read();
    return listen("sense-progress", (p) => takeProgress(p));
  }, []);
  if (status === null || status === "none") return null;
  const act = async (work: () => Promise<unknown>) => {
    setFailure(null);
    try {
      await work();
    } catch (e) {
      setFailure(errorText(e));
    }
    packProgress.value = null;
    await read();
    await refreshTaggingFacts();
  };
  const p = packProgress.value;
  return (
    <section class="model-panel" aria-label="On-device picture model">
      <h3>On-device picture model <span class="muted">Free · private · optional</span></h3>
      {status.installed ? (
        <>
          <p>Installed. Mavikord finds keywords on this computer, groups faces for Person shown, and adds keywords to the shot lists it finds in clips. Nothing leaves this computer.</p>
          {!compact && (
            <>
              <p class="muted">{status.model}. Kept in {status.folder}.</p>
              <button onClick={() => void act(() => commandClient.senseRemove())}>Remove the model</button>
            </>
          )}
        </>
      ) : p ? (
        <>
          <p>Downloading{p.file ? ` ${p.file}` : ""}… {mb(p.done)} of {mb(p.total)}</p>
          <progress max={100} value={Math.min(100, Math.round((p.done / p.total) * 100))} />
          <button onClick={() => void commandClient.senseCancel().catch((e) => setFailure(errorText(e)))}>Stop</button>
        </>
      ) : (
        <>
          <p>Keywords on this computer for free, with no Gemini key: people, wildlife, birds, landscapes, aerials, vehicles, sunsets, night and more, plus the words in your client's keyword list. It also groups faces for Person shown and adds keywords to the shot lists Mavikord finds in clips. Captions still need Gemini, which stays an optional extra.</p>
          <button class="primary" onClick={() => void act(() => commandClient.senseInstall())}>Download the model ({mb(status.downloadBytes)})</button>
          <p class="muted">{MODEL_SOURCE_TEXT}</p>
        </>
      )}
      {failure && <p class="notice warn" role="alert">{failure}</p>}
    </section>
  );
}
