// The two blob formats on the relay: "MKC1" items (gzip'd JSON sealed with the shoot's key and
// bound to their relay id) and "MKP1" positions (sealed for the shoot, and inside that a fix only
// the recipients named in `wraps` can open).
import { base64ToBytes, bytesToBase64, concat, fromBase64Url, fromUtf8, randomBytes, toBase64Url, utf8 } from "./bytes";
import { hkdf, type RelayValues } from "./keys";
import { ITEM_MAGIC, LIMITS, POSITION_MAGIC, POSITION_SALT } from "./settings";

const MAGIC_BYTES = 4;
const NONCE_BYTES = 12;
const TAG_BYTES = 16;

function pipeThrough(bytes: Uint8Array<ArrayBuffer>, stream: CompressionStream | DecompressionStream): ReadableStream<Uint8Array> {
  return new Blob([bytes]).stream().pipeThrough(stream) as ReadableStream<Uint8Array>;
}

export async function gzip(bytes: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await new Response(pipeThrough(bytes, new CompressionStream("gzip"))).arrayBuffer());
}

export class TooLarge extends Error {}

/** Inflates a gzip stream, giving up as soon as the output passes `limit`: one small item that
 * inflates to gigabytes must cost a few MiB of memory, not the page. */
export async function gunzipBounded(bytes: Uint8Array<ArrayBuffer>, limit: number = LIMITS.inflatedItemBytes): Promise<Uint8Array<ArrayBuffer>> {
  const reader = pipeThrough(bytes, new DecompressionStream("gzip")).getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      throw new TooLarge("inflates past the limit");
    }
    chunks.push(value);
  }
  return concat(...chunks);
}

async function seal(key: CryptoKey, plain: Uint8Array<ArrayBuffer>, aad: string, magic: string): Promise<string> {
  const nonce = randomBytes(NONCE_BYTES);
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: utf8(aad) }, key, plain));
  return bytesToBase64(concat(utf8(magic), nonce, ct));
}

/** The plaintext of a sealed blob; throws on any fault (magic, length, tag). */
async function unseal(key: CryptoKey, blob: string, aad: string, magic: string): Promise<Uint8Array<ArrayBuffer>> {
  const raw = base64ToBytes(blob);
  if (!raw || raw.length < MAGIC_BYTES + NONCE_BYTES + TAG_BYTES) throw new Error("not a sealed blob");
  if (fromUtf8(raw.subarray(0, MAGIC_BYTES)) !== magic) throw new Error("wrong magic");
  const nonce = raw.slice(MAGIC_BYTES, MAGIC_BYTES + NONCE_BYTES);
  const ct = raw.slice(MAGIC_BYTES + NONCE_BYTES);
  return new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: nonce, additionalData: utf8(aad) }, key, ct));
}

export async function sealItem(v: RelayValues, itemId: string, item: unknown): Promise<string> {
  return seal(v.enc, await gzip(utf8(JSON.stringify(item))), `${v.relayId}:${itemId}`, ITEM_MAGIC);
}

/** The item's parsed JSON; throws when it can't be opened with this key or inflates too far. */
export async function openItem(v: RelayValues, itemId: string, blob: string, limit?: number): Promise<unknown> {
  const zipped = await unseal(v.enc, blob, `${v.relayId}:${itemId}`, ITEM_MAGIC);
  return JSON.parse(fromUtf8(await gunzipBounded(zipped, limit)));
}

export interface PositionEnvelope {
  from: string;
  sent: string;
  wraps: Record<string, string>;
  n1: string;
  ct: string;
}

export interface Fix {
  lat: number;
  lon: number;
  acc: number;
  at: string;
}

export async function openPositionEnvelope(v: RelayValues, slot: string, blob: string): Promise<PositionEnvelope> {
  const plain = await unseal(v.enc, blob, `${v.relayId}:pos:${slot}`, POSITION_MAGIC);
  const env = JSON.parse(fromUtf8(plain)) as PositionEnvelope;
  if (!env || typeof env !== "object" || typeof env.from !== "string") throw new Error("not a position");
  if (!env.wraps || typeof env.wraps !== "object") env.wraps = {};
  return env;
}

const ECDH = { name: "ECDH", namedCurve: "P-256" } as const;

/** A box private key from its `d` scalar and raw public point, as the secret stores them. */
export async function boxPrivateKey(boxD: string, boxPub: string): Promise<CryptoKey> {
  const pub = base64ToBytes(boxPub);
  if (!pub || pub.length !== 65 || pub[0] !== 4 || !fromBase64Url(boxD)) throw new Error("bad box key");
  const jwk: JsonWebKey = { kty: "EC", crv: "P-256", d: boxD, x: toBase64Url(pub.subarray(1, 33)), y: toBase64Url(pub.subarray(33, 65)), ext: true };
  return crypto.subtle.importKey("jwk", jwk, ECDH, false, ["deriveBits"]);
}

async function wrapKey(relayId: string, from: string, recipient: string, priv: CryptoKey, peerPub: string): Promise<CryptoKey> {
  const raw = base64ToBytes(peerPub);
  if (!raw || raw.length !== 65) throw new Error("bad box key");
  const pub = await crypto.subtle.importKey("raw", raw, ECDH, false, []);
  const shared = new Uint8Array(await crypto.subtle.deriveBits({ name: "ECDH", public: pub }, priv, 256));
  const k = await hkdf(shared, POSITION_SALT, `${relayId}:${from}:${recipient}`, 32);
  return crypto.subtle.importKey("raw", k, "AES-GCM", false, ["encrypt", "decrypt"]);
}

/** The fix inside an envelope for `recipient`, whose box key is `priv`, from a sender whose
 * profile carries `senderBoxKey`. */
export async function openFix(relayId: string, env: PositionEnvelope, recipient: string, priv: CryptoKey, senderBoxKey: string): Promise<Fix> {
  const wrapped = base64ToBytes(env.wraps[recipient] ?? "");
  if (!wrapped || wrapped.length < NONCE_BYTES + TAG_BYTES) throw new Error("no wrap");
  const wk = await wrapKey(relayId, env.from, recipient, priv, senderBoxKey);
  const content = new Uint8Array(await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: wrapped.slice(0, NONCE_BYTES), additionalData: utf8("wrap") }, wk, wrapped.slice(NONCE_BYTES)));
  const ck = await crypto.subtle.importKey("raw", content, "AES-GCM", false, ["decrypt"]);
  const n1 = base64ToBytes(env.n1);
  const ct = base64ToBytes(env.ct);
  if (!n1 || !ct) throw new Error("bad fix");
  const fix = JSON.parse(fromUtf8(new Uint8Array(await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: n1, additionalData: utf8("pos") }, ck, ct)))) as Fix;
  if (typeof fix?.lat !== "number" || typeof fix?.lon !== "number") throw new Error("bad fix");
  return fix;
}

/** A position as a member sends it: sealed for the shoot, the fix wrapped for each recipient. */
export async function sealPosition(v: RelayValues, slot: string, from: string, fix: Fix, priv: CryptoKey,
  recipients: Record<string, string>, sent = new Date().toISOString()): Promise<string> {
  const content = randomBytes(32);
  const ck = await crypto.subtle.importKey("raw", content, "AES-GCM", false, ["encrypt"]);
  const n1 = randomBytes(NONCE_BYTES);
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: n1, additionalData: utf8("pos") }, ck, utf8(JSON.stringify(fix))));
  const wraps: Record<string, string> = {};
  for (const [id, boxKey] of Object.entries(recipients)) {
    const wk = await wrapKey(v.relayId, from, id, priv, boxKey);
    const nonce = randomBytes(NONCE_BYTES);
    const w = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: utf8("wrap") }, wk, content));
    wraps[id] = bytesToBase64(concat(nonce, w));
  }
  const env: PositionEnvelope = { from, sent, wraps, n1: bytesToBase64(n1), ct: bytesToBase64(ct) };
  return seal(v.enc, utf8(JSON.stringify(env)), `${v.relayId}:pos:${slot}`, POSITION_MAGIC);
}
