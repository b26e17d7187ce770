// Reading the crew relay: 50 pages of 50 items from the loopback relay through the page's reader
// (fetch, open, gunzip, check, merge, one feed-store write per page), against decrypting and
// gunzipping the same blobs in a bare WebCrypto loop in the same run.
//   node bench/page-relay/bench.mjs
// Target: within 2x of the bare loop.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startRelay } from "../../web/e2e/fakes/relay.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, "../../web/src/crew/relay");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: {
    contents: `export * from "./feed"; export * from "./keys"; export * from "./blobs"; export * from "./operations"; export * from "./api"; export * from "./bytes";`,
    resolveDir: src, loader: "ts",
  },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "relay.mjs"), logLevel: "error",
  // The page's client module reaches the program; the reader here never calls it.
  plugins: [{ name: "no-client", setup(b) { b.onResolve({ filter: /client\/commands$/ }, () => ({ path: "stub", namespace: "stub" })); b.onLoad({ filter: /.*/, namespace: "stub" }, () => ({ contents: "export const commandClient = {};" })); } }],
});
const R = await import(pathToFileURL(join(out, "relay.mjs")).href);
rmSync(out, { recursive: true, force: true });

const PAGES = 50, PER = 50;
const relay = await startRelay({ pageSize: PER });
const app = new Map();
let writes = 0;
const files = { load: async (n) => app.get(n) ?? null, save: async (n, t) => { if (n.startsWith("crew-feed-")) writes++; app.set(n, t); } };
const host = { files, save: async () => {}, load: async () => null, forget: async () => {} };
const identity = await (async () => {
  const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const publicKey = R.bytesToBase64(new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey)));
  return { publicKey, privateJwk: await crypto.subtle.exportKey("jwk", pair.privateKey), id: "x", name: "B", role: "production-manager" };
})();
const { secret } = await R.relaySwitchOn("S", identity, relay.url, host);
const v = await R.openSecret(secret);
const auth = { relayId: v.relayId, token: v.writeToken };
const api = new R.RelayApi(relay.url);
// Sightings with a note of realistic size: ~600 bytes of JSON each.
const blobs = [];
for (let i = 0; i < PAGES * PER; i++) {
  const item = { v: 1, kind: "sighting", id: `s${i}`, from: "m1", at: new Date(Date.UTC(2026, 11, 17, 0, 0, i)).toISOString(),
    body: { species: "Loxodonta africana", count: i % 9, note: "Herd moving towards the waterhole from the north ridge. ".repeat(8) } };
  const id = await R.itemIdOf(v, item.kind, item.id);
  blobs.push({ id, data: await R.sealItem(v, id, item) });
}
for (let i = 0; i < blobs.length; i += 50) await api.putItems(auth, blobs.slice(i, i + 50));

const bare = async () => {
  const t = performance.now();
  for (const b of blobs) JSON.parse(new TextDecoder().decode(await R.gunzipBounded((await (async () => {
    const raw = R.base64ToBytes(b.data);
    return new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: raw.slice(4, 16), additionalData: new TextEncoder().encode(`${v.relayId}:${b.id}`) }, v.enc, raw.slice(16)));
  })()))));
  return performance.now() - t;
};
const page = async () => {
  app.clear();
  writes = 0;
  const t = performance.now();
  const r = await R.relayRead({ shootId: "S", values: v, api, files, crew: [{ id: "m1", name: "Ada" }], baseKeys: [identity.publicKey], storeDay: async () => true });
  const ms = performance.now() - t;
  if (r.unopened || r.store.feed.length !== 500) throw new Error(`read went wrong: ${r.unopened} unopened, ${r.store.feed.length} in the feed`);
  return ms;
};
let b = Infinity, p = Infinity;
for (let k = 0; k < 3; k++) {
  b = Math.min(b, await bare());
  p = Math.min(p, await page());
}
await relay.close();
const ratio = p / b;
console.log(`bare decrypt+gunzip of ${blobs.length} items: ${b.toFixed(0)} ms`);
console.log(`page read of ${PAGES} pages x ${PER} (loopback relay, ${writes} feed-store writes): ${p.toFixed(0)} ms`);
console.log(`ratio ${ratio.toFixed(2)} (target under 2): ${ratio < 2 ? "ok" : "SLOW"}; one feed-store write per page: ${writes === PAGES ? "ok" : `NO (${writes})`}`);
