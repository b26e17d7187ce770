// The shoot's relay secret as the credential store keeps it, and the checks a loaded one must pass
// before this computer counts as holding the crew key.
import { bytesToBase64, hex, randomBytes, toBase64Url } from "./bytes";

export interface RelaySecret {
  v: 1;
  url: string;
  relayId: string;
  K: string;
  owner?: string;
  boxD: string;
  boxPub: string;
  deviceId: string;
}

const B64U = /^[A-Za-z0-9_-]+$/;

/** The secret in `text`, or null when it isn't one this computer can use. */
export function parseSecret(text: string | null | undefined): RelaySecret | null {
  if (!text) return null;
  let v: Record<string, unknown>;
  try {
    v = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (!v || v.v !== 1) return null;
  if (typeof v.relayId !== "string" || v.relayId.length !== 22 || !B64U.test(v.relayId)) return null;
  if (typeof v.K !== "string" || v.K.length !== 43 || !B64U.test(v.K)) return null;
  if (typeof v.boxD !== "string" || typeof v.boxPub !== "string") return null;
  return {
    v: 1, url: typeof v.url === "string" ? v.url : "", relayId: v.relayId, K: v.K,
    ...(typeof v.owner === "string" && v.owner ? { owner: v.owner } : {}),
    boxD: v.boxD, boxPub: v.boxPub, deviceId: typeof v.deviceId === "string" ? v.deviceId : "",
  };
}

/** A new box key pair and device id for a secret made on this computer. */
export async function newBoxKeys(): Promise<{ boxD: string; boxPub: string; deviceId: string }> {
  const pair = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
  const jwk = await crypto.subtle.exportKey("jwk", pair.privateKey);
  const pub = new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey));
  return { boxD: jwk.d ?? "", boxPub: bytesToBase64(pub), deviceId: hex(randomBytes(8)) };
}

export const newToken = () => toBase64Url(randomBytes(32));
