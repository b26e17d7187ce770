// "Got it" receipts pasted back from the crew's messages: who has seen which version of a pack.

export interface Receipt {
  pack: string;
  version: number;
  name: string;
  time: string;
}

function base64UrlText(text: string): string | null {
  try {
    const b64 = text.replace(/-/g, "+").replace(/_/g, "/");
    const bytes = Uint8Array.from(atob(b64 + "=".repeat((4 - (b64.length % 4)) % 4)), (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

const receiptKey = (r: Receipt) => `${r.pack}\u0000${r.version}\u0000${r.name.toLowerCase()}`;

/** Every well-formed "MKR1.<base64url>" in a pasted text or chat export, duplicates collapsed. */
export function findReceipts(text: string): Receipt[] {
  const found = new Map<string, Receipt>();
  for (const m of text.matchAll(/MKR1\.([A-Za-z0-9_-]{8,})/g)) {
    const json = base64UrlText(m[1]!);
    if (json === null) continue;
    let v: unknown;
    try {
      v = JSON.parse(json);
    } catch {
      continue;
    }
    const o = v as Record<string, unknown> | null;
    if (!o || typeof o.p !== "string" || typeof o.v !== "number" || typeof o.n !== "string") continue;
    const r: Receipt = { pack: o.p, version: o.v, name: o.n, time: typeof o.t === "string" ? o.t : "" };
    if (!found.has(receiptKey(r))) found.set(receiptKey(r), r);
  }
  return [...found.values()];
}

/** The stored receipts with the new ones merged in (the earlier time kept), newest version
 * first, then by name. */
export function mergeReceipts(stored: readonly Receipt[], incoming: readonly Receipt[]): Receipt[] {
  const all = new Map<string, Receipt>();
  for (const r of [...stored, ...incoming]) {
    const had = all.get(receiptKey(r));
    if (!had || (r.time !== "" && (had.time === "" || r.time < had.time))) all.set(receiptKey(r), had ? { ...had, time: r.time } : r);
  }
  return [...all.values()].sort((a, b) => b.version - a.version || a.name.localeCompare(b.name));
}

export const noReceiptsText = "No receipts found. Paste the crew’s “Got it” messages, with the line that starts MKR1.";
