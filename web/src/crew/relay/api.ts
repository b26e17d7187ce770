// The relay's eight requests. The relay is a stranger on the internet: every answer is checked for
// the fields used, and every request has a time limit so a stalled relay never hangs a screen.
import { relayTexts } from "./texts";

export interface RelayItemRow {
  id: string;
  seq: number;
  data?: string;
  del?: boolean;
}

export interface ItemsPage {
  items: RelayItemRow[];
  next: number;
  more: boolean;
}

export interface PositionRow {
  slot: string;
  data: string;
  at: string;
}

export interface RelayAuth {
  relayId: string;
  token: string;
}

const TIME_LIMIT_MS = 30_000;

export class RelayError extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
  }
}

type Obj = Record<string, unknown>;

export function baseUrl(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

async function request(url: string, path: string, init: { method: string; auth?: RelayAuth; body?: unknown }, context: string,
  fetchImpl: typeof fetch): Promise<{ status: number; body: Obj }> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (init.auth) {
    headers.Authorization = `Bearer ${init.auth.token}`;
    headers["X-Relay"] = init.auth.relayId;
  }
  let res: Response;
  let text: string;
  try {
    res = await fetchImpl(`${baseUrl(url)}${path}`, {
      method: init.method, headers, body: init.body === undefined ? undefined : JSON.stringify(init.body),
      signal: AbortSignal.timeout(TIME_LIMIT_MS),
    });
    text = await res.text();
  } catch (e) {
    throw new RelayError(relayTexts.unreachable(e instanceof Error ? e.message : String(e)), 0);
  }
  let body: Obj = {};
  try {
    const v: unknown = text ? JSON.parse(text) : {};
    if (v && typeof v === "object" && !Array.isArray(v)) body = v as Obj;
  } catch {
    body = {};
  }
  if (!res.ok) {
    const error = typeof body.error === "string" && body.error.trim() ? body.error.trim() : "";
    throw new RelayError(relayTexts.status(res.status, context, error), res.status);
  }
  return { status: res.status, body };
}

export class RelayApi {
  constructor(readonly url: string, private readonly fetchImpl: typeof fetch = (...a) => fetch(...a)) {}

  async createShoot(relayId: string, readHash: string, writeHash: string, ownerHash: string): Promise<void> {
    try {
      await request(this.url, "/v1/shoots", { method: "POST", body: { relayId, readHash, writeHash, ownerHash } },
        relayTexts.ctx.create, this.fetchImpl);
    } catch (e) {
      if (e instanceof RelayError && e.status === 409) throw new RelayError(relayTexts.shootExists, 409);
      throw e;
    }
  }

  async putItems(auth: RelayAuth, items: { id: string; data: string }[]): Promise<number | null> {
    const { body } = await request(this.url, "/v1/items", { method: "PUT", auth, body: { items } }, relayTexts.ctx.put, this.fetchImpl);
    return typeof body.seq === "number" ? body.seq : null;
  }

  /** One page from `since`; rows without a text id or numeric seq are dropped, and `next` only
   * counts when it doesn't go backwards (a relay that answers less would loop the reader). */
  async getItems(auth: RelayAuth, since: number): Promise<ItemsPage> {
    const { body } = await request(this.url, `/v1/items?since=${since}`, { method: "GET", auth }, relayTexts.ctx.get, this.fetchImpl);
    const items: RelayItemRow[] = [];
    for (const raw of Array.isArray(body.items) ? (body.items as Obj[]) : []) {
      if (!raw || typeof raw.id !== "string" || typeof raw.seq !== "number" || !Number.isFinite(raw.seq)) continue;
      items.push({ id: raw.id, seq: raw.seq, ...(typeof raw.data === "string" ? { data: raw.data } : {}), ...(raw.del ? { del: true } : {}) });
    }
    const next = typeof body.next === "number" && Number.isFinite(body.next) && body.next >= since ? body.next : since;
    return { items, next, more: body.more === true && next > since };
  }

  async getPositions(auth: RelayAuth): Promise<PositionRow[]> {
    const { body } = await request(this.url, "/v1/pos", { method: "GET", auth }, relayTexts.ctx.pos, this.fetchImpl);
    return (Array.isArray(body.pos) ? (body.pos as Obj[]) : [])
      .filter((p) => p && typeof p.slot === "string" && typeof p.data === "string")
      .map((p) => ({ slot: p.slot as string, data: p.data as string, at: typeof p.at === "string" ? p.at : "" }));
  }

  async putPosition(auth: RelayAuth, slot: string, data: string): Promise<void> {
    await request(this.url, `/v1/pos/${encodeURIComponent(slot)}`, { method: "PUT", auth, body: { data } }, relayTexts.ctx.putPos, this.fetchImpl);
  }

  async deletePosition(auth: RelayAuth, slot: string): Promise<void> {
    await request(this.url, `/v1/pos/${encodeURIComponent(slot)}`, { method: "DELETE", auth }, relayTexts.ctx.delPos, this.fetchImpl);
  }

  /** Phones alerted; a relay that is rate-limiting counts as none alerted. */
  async notify(auth: RelayAuth, urgent: boolean, except?: string): Promise<number> {
    try {
      const { body } = await request(this.url, "/v1/notify", { method: "POST", auth, body: except ? { urgent, except } : { urgent } },
        relayTexts.ctx.notify, this.fetchImpl);
      return typeof body.sent === "number" ? body.sent : 0;
    } catch (e) {
      if (e instanceof RelayError && e.status === 429) return 0;
      throw e;
    }
  }

  /** Ends the shoot; a shoot the relay no longer knows is already ended. */
  async endShoot(auth: RelayAuth): Promise<void> {
    try {
      await request(this.url, "/v1/shoots", { method: "DELETE", auth }, relayTexts.ctx.end, this.fetchImpl);
    } catch (e) {
      if (e instanceof RelayError && e.status === 404) return;
      throw e;
    }
  }
}
