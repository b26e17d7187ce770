// A production's signing identity: an ECDSA P-256 key made and used through WebCrypto, its id
// and the fingerprint the crew read out, and signed objects (a JSON text with r‖s over it).

export type EditingRole = "production-manager" | "coordinator";
export const EDITING_ROLES: readonly string[] = ["production-manager", "coordinator"];

export interface ProductionIdentity {
  /** The raw 65-byte uncompressed public point, standard base64. */
  publicKey: string;
  privateJwk: JsonWebKey;
  /** First 16 lower-case hex characters of SHA-256 of the raw public key. */
  id: string;
  name: string;
  role: EditingRole;
}

export interface SignedObject {
  payload: string;
  key: string;
  sig: string;
}

const ECDSA = { name: "ECDSA", namedCurve: "P-256" } as const;
const SIGN = { name: "ECDSA", hash: "SHA-256" } as const;

export function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** The bytes of standard base64, or null when the text isn't base64 at all. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

/** Lower-case hex, two characters a byte. */
export const toHex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");

export async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  return toHex(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)));
}

/** The key id of a raw public key given as base64. */
export async function keyId(publicKey: string): Promise<string> {
  return (await sha256Hex(base64ToBytes(publicKey) ?? new Uint8Array())).slice(0, 16);
}

const FINGERPRINT_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/** "XXXX XXXX": the first 40 bits of SHA-256 of the raw public key, five bits a character. */
export async function packFingerprint(publicKey: string): Promise<string> {
  const raw = base64ToBytes(publicKey) ?? new Uint8Array();
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", raw));
  let bits = 0n;
  for (const b of hash.subarray(0, 5)) bits = (bits << 8n) | BigInt(b);
  let out = "";
  for (let i = 7; i >= 0; i--) out += FINGERPRINT_ALPHABET[Number((bits >> BigInt(i * 5)) & 31n)];
  return `${out.slice(0, 4)} ${out.slice(4)}`;
}

export async function makeIdentity(name: string, role: EditingRole): Promise<ProductionIdentity> {
  const pair = await crypto.subtle.generateKey(ECDSA, true, ["sign", "verify"]);
  const publicKey = bytesToBase64(new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey)));
  const privateJwk = await crypto.subtle.exportKey("jwk", pair.privateKey);
  return { publicKey, privateJwk, id: await keyId(publicKey), name, role };
}

/** Signs the UTF-8 text `payload` with the identity; the signature is raw r‖s (64 bytes). */
export async function signPayload(identity: ProductionIdentity, payload: string): Promise<SignedObject> {
  const key = await crypto.subtle.importKey("jwk", identity.privateJwk, ECDSA, false, ["sign"]);
  const sig = new Uint8Array(await crypto.subtle.sign(SIGN, key, new TextEncoder().encode(payload)));
  return { payload, key: identity.id, sig: bytesToBase64(sig) };
}

/** Whether `sig` (raw r‖s, base64) is a signature of `payload` by the raw public key; any
 * malformed input is a failed check, never an exception. */
export async function verifyPayload(publicKey: string, payload: string, sig: string): Promise<boolean> {
  try {
    const raw = base64ToBytes(publicKey);
    const signature = base64ToBytes(sig);
    if (!raw || !signature || signature.length !== 64) return false;
    const key = await crypto.subtle.importKey("raw", raw, ECDSA, false, ["verify"]);
    return await crypto.subtle.verify(SIGN, key, signature, new TextEncoder().encode(payload));
  } catch {
    return false;
  }
}
