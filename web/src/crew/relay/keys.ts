// The values every member derives from the shoot's relay key K, and the ids and slots they name
// items and positions by. The relay only ever sees these, never K.
import { fromBase64Url, toBase64Url, utf8 } from "./bytes";
import { CREW_SALT, INFO } from "./settings";
import { relayTexts } from "./texts";

export interface RelayValues {
  relayId: string;
  readToken: string;
  writeToken: string;
  enc: CryptoKey;
  itemIdKey: CryptoKey;
  posSlotKey: CryptoKey;
  dev: Uint8Array;
}

export async function hkdf(ikm: Uint8Array<ArrayBuffer>, salt: string, info: string, bytes: number): Promise<Uint8Array<ArrayBuffer>> {
  const base = await crypto.subtle.importKey("raw", ikm, "HKDF", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: utf8(salt), info: utf8(info) }, base, bytes * 8);
  return new Uint8Array(bits);
}

const hmacKey = (raw: Uint8Array<ArrayBuffer>) =>
  crypto.subtle.importKey("raw", raw, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);

export async function deriveRelayValues(k: Uint8Array<ArrayBuffer>): Promise<RelayValues> {
  if (k.length !== 32) throw new Error(relayTexts.kLength);
  const get = (info: string, n: number) => hkdf(k, CREW_SALT, info, n);
  const [id, read, write, enc, item, slot, dev] = await Promise.all([
    get(INFO.id, 16), get(INFO.read, 32), get(INFO.write, 32), get(INFO.enc, 32),
    get(INFO.itemId, 32), get(INFO.posSlot, 32), get(INFO.dev, 32),
  ]);
  return {
    relayId: toBase64Url(id), readToken: toBase64Url(read), writeToken: toBase64Url(write),
    enc: await crypto.subtle.importKey("raw", enc, "AES-GCM", false, ["encrypt", "decrypt"]),
    itemIdKey: await hmacKey(item), posSlotKey: await hmacKey(slot), dev,
  };
}

/** K from its base64url text; anything but 32 bytes is refused. */
export function decodeK(text: string): Uint8Array<ArrayBuffer> {
  const k = fromBase64Url(text);
  if (!k || k.length !== 32) throw new Error(relayTexts.kLength);
  return k;
}

async function mac16(key: CryptoKey, text: string): Promise<string> {
  const sig = new Uint8Array(await crypto.subtle.sign("HMAC", key, utf8(text)));
  return toBase64Url(sig.subarray(0, 16));
}

/** The relay item id of a logical item: the same kind and id always land on the same relay item. */
export const itemIdOf = (v: RelayValues, kind: string, id: string) => mac16(v.itemIdKey, `${kind}:${id}`);

export const slotOf = (v: RelayValues, memberId: string) => mac16(v.posSlotKey, memberId);

/** What the relay stores in place of a token: base64url of SHA-256 of the token's text. */
export async function tokenHash(token: string): Promise<string> {
  return toBase64Url(new Uint8Array(await crypto.subtle.digest("SHA-256", utf8(token))));
}
