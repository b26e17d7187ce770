// A loopback stand-in for the crew relay: the eight endpoints over node:http, holding only what a
// real relay holds (token hashes, opaque ids, sequence numbers, ciphertext). Switches make it fail
// the way a relay on the internet does: 429 from some request on, a 500 on the nth request, small
// pages, and deletions that come back as `del` entries.
import { createHash } from "node:crypto";
import { createServer } from "node:http";

const hash = (token) => createHash("sha256").update(token, "utf8").digest("base64url");

export function startRelay({ pageSize = 50, latencyMs = 0 } = {}) {
  const shoots = new Map(); // relayId → { readHash, writeHash, ownerHash, seq, items: Map(id → {seq,data,del}), pos: Map }
  const requests = [];
  const switches = { failNth: 0, status: 500, tooManyFrom: 0, pageSize };
  let count = 0;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => setTimeout(() => handle(req, res, body), latencyMs));
  });
  const cors = {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
    "access-control-allow-headers": "Authorization, X-Relay, Content-Type",
  };
  function handle(req, res, body) {
    const send = (status, json) => {
      res.writeHead(status, { "content-type": "application/json", ...cors });
      res.end(json === undefined ? "" : JSON.stringify(json));
    };
    if (req.method === "OPTIONS") return send(204);
    const url = new URL(req.url, "http://x");
    count++;
    requests.push({ method: req.method, path: url.pathname + url.search, relay: req.headers["x-relay"] ?? "", body });
    if (switches.failNth && count === switches.failNth) return send(switches.status, { error: "Relay fault injected." });
    if (switches.tooManyFrom && count >= switches.tooManyFrom) return send(429, {});
    let json = {};
    try {
      json = body ? JSON.parse(body) : {};
    } catch {
      return send(400, { error: "bad json" });
    }
    if (req.method === "POST" && url.pathname === "/v1/shoots") {
      if (typeof json.relayId !== "string") return send(400, { error: "relayId missing" });
      if (shoots.has(json.relayId)) return send(409, { error: "" });
      shoots.set(json.relayId, { readHash: json.readHash, writeHash: json.writeHash, ownerHash: json.ownerHash, seq: 0, items: new Map(), pos: new Map() });
      return send(200, { ok: true });
    }
    const shoot = shoots.get(req.headers["x-relay"] ?? "");
    if (!shoot) return send(404, {});
    const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1] ?? "";
    const h = hash(token);
    const canRead = h === shoot.readHash || h === shoot.writeHash;
    const canWrite = h === shoot.writeHash;
    if (req.method === "DELETE" && url.pathname === "/v1/shoots") {
      if (h !== shoot.ownerHash) return send(401, {});
      shoots.delete(req.headers["x-relay"]);
      return send(200, {});
    }
    if (req.method === "PUT" && url.pathname === "/v1/items") {
      if (!canWrite) return send(401, {});
      const items = Array.isArray(json.items) ? json.items : [];
      if (items.length > 50) return send(413, { error: "at most 50 items" });
      for (const it of items) {
        shoot.seq++;
        if (it.del) shoot.items.set(it.id, { seq: shoot.seq, del: true });
        else shoot.items.set(it.id, { seq: shoot.seq, data: it.data });
      }
      return send(200, { seq: shoot.seq });
    }
    if (req.method === "GET" && url.pathname === "/v1/items") {
      if (!canRead) return send(401, {});
      const since = Number(url.searchParams.get("since") ?? 0);
      const all = [...shoot.items.entries()].map(([id, v]) => ({ id, ...v })).filter((i) => i.seq > since).sort((a, b) => a.seq - b.seq);
      const page = all.slice(0, switches.pageSize);
      const next = page.length ? page[page.length - 1].seq : since;
      return send(200, { items: page, next, more: all.length > page.length });
    }
    if (req.method === "GET" && url.pathname === "/v1/pos") {
      if (!canRead) return send(401, {});
      return send(200, { pos: [...shoot.pos.entries()].map(([slot, v]) => ({ slot, ...v })) });
    }
    const pos = /^\/v1\/pos\/([^/]+)$/.exec(url.pathname);
    if (pos && (req.method === "PUT" || req.method === "DELETE")) {
      if (!canWrite) return send(401, {});
      if (req.method === "PUT") shoot.pos.set(decodeURIComponent(pos[1]), { data: json.data, at: new Date().toISOString() });
      else shoot.pos.delete(decodeURIComponent(pos[1]));
      return send(200, {});
    }
    if (req.method === "POST" && url.pathname === "/v1/notify") {
      if (!canWrite) return send(401, {});
      return send(200, { sent: 2 });
    }
    send(404, { error: "no such path" });
  }
  /** Deletes an item the way a member's phone does: the next page carries it as `del`. */
  const deleteItem = (relayId, id) => {
    const shoot = shoots.get(relayId);
    shoot.seq++;
    shoot.items.set(id, { seq: shoot.seq, del: true });
  };
  /** Puts raw rows as a hostile or broken relay would. */
  const putRaw = (relayId, id, data) => {
    const shoot = shoots.get(relayId);
    shoot.seq++;
    shoot.items.set(id, { seq: shoot.seq, data });
  };
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, requests, switches, shoots, deleteItem, putRaw,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  })));
}
