// The Who has seen it tab: the crew's receipts read from their messages.
import { useState } from "preact/hooks";
import type { ShootEntry } from "../shoot";
import { pasteReceipts } from "../store";
import { str } from "../fields";
import type { TabProps } from "./tab";

/** Per published pack: who has seen the latest version and who only an older one. */
export function receiptRows(entry: ShootEntry): { pack: string; latest: number; seen: string[]; older: string[] }[] {
  const packs = [{ id: str(entry.draft.id), title: str(entry.draft.title), history: entry.history },
    ...entry.personal.map((p) => ({ id: p.id, title: p.person, history: p.history }))].filter((p) => p.history.length > 0);
  return packs.map((p) => {
    const latest = Number(p.history[p.history.length - 1]!.version ?? 0);
    const newest = new Map<string, { name: string; version: number }>();
    for (const r of entry.receipts.filter((r) => r.pack === p.id)) {
      const k = r.name.toLowerCase();
      if ((newest.get(k)?.version ?? -1) < r.version) newest.set(k, { name: r.name, version: r.version });
    }
    const all = [...newest.values()];
    return { pack: p.title, latest, seen: all.filter((x) => x.version >= latest).map((x) => x.name),
      older: all.filter((x) => x.version < latest).map((x) => `${x.name} (v${x.version})`) };
  });
}

export function ReceiptsTab({ index, entry }: TabProps) {
  const [text, setText] = useState("");
  const rows = receiptRows(entry);
  return (
    <div>
      <textarea aria-label="Paste the crew's messages" placeholder="Paste the crew's “Got it” messages or a whole chat export" value={text}
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
      <button disabled={!text.trim()} onClick={() => { pasteReceipts(index, text); setText(""); }}>Read the receipts</button>
      <table aria-label="Who has seen it">
        <thead><tr><th>Pack</th><th>Latest</th><th>Seen the latest</th><th>Only an older version</th></tr></thead>
        <tbody>{rows.map((r) => <tr key={r.pack}><td>{r.pack}</td><td>v{r.latest}</td><td>{r.seen.join(", ")}</td><td>{r.older.join(", ")}</td></tr>)}</tbody>
      </table>
    </div>
  );
}
