#!/usr/bin/env python3
"""A crew phone on the relay, written from the relay formats alone with python3-cryptography and
independent of the page's code: it derives the relay values from K, seals and opens "MKC1" items
and "MKP1" positions, and posts signed profiles. Device keys are field_phone.py's PEM keys.

  crew_peer.py < ops.json      runs a JSON list of operations, prints a JSON list of their answers:
    {"op": "derive", "K"}                        → {relayId, readToken, writeToken, readHash, writeHash}
    {"op": "itemId", "K", "kind", "id"}          → the relay item id
    {"op": "slot", "K", "member"}                → the member's position slot
    {"op": "seal", "K", "item", ["signPem"]}     → {id, data}; with signPem the item carries "sig"
    {"op": "open", "K", "id", "data", ["verifyKey"]} → {item, sigOk}
    {"op": "profile", "K", "member", "name", "role", "signPem", "boxPem", ["prefix"]} → {id, data, signKey, boxKey}
    {"op": "position", "K", "member", "boxPem", "recipients" {id: boxKey}, "fix"} → {slot, data}
    {"op": "openPosition", "K", "slot", "data", "recipient", "boxPem", "senderBoxKey"} → the fix
Missing PEM files are made on first use.
"""
import base64
import gzip
import hashlib
import hmac
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import field_phone  # noqa: E402

CREW_SALT = b"tandemlink-salt7"
POSITION_SALT = b"tandemlink-gpsalt-k9"
BOX_KEY_PREFIX = "tandemlink-boxkey1:"


def b64u(b):
    return base64.urlsafe_b64encode(b).decode().rstrip("=")


def unb64u(t):
    return base64.urlsafe_b64decode(t + "=" * (-len(t) % 4))


def hkdf(ikm, salt, info, n):
    return HKDF(algorithm=hashes.SHA256(), length=n, salt=salt, info=info.encode()).derive(ikm)


def values(k_text):
    k = unb64u(k_text)
    assert len(k) == 32
    return {name: hkdf(k, CREW_SALT, name, 16 if name == "id" else 32) for name in ("id", "read", "write", "enc", "item-id", "pos-slot")}


def mac16(key, text):
    return b64u(hmac.new(key, text.encode(), hashlib.sha256).digest()[:16])


def key_at(pem):
    if not os.path.exists(pem):
        k = ec.generate_private_key(ec.SECP256R1())
        with open(pem, "wb") as f:
            f.write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return field_phone.load(pem)


def raw_pub(key):
    return key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)


def rs_sign(key, text):
    r, s = decode_dss_signature(key.sign(text, ec.ECDSA(hashes.SHA256())))
    return base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode()


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode()


def seal(key, plain, aad, magic):
    nonce = os.urandom(12)
    return base64.b64encode(magic + nonce + AESGCM(key).encrypt(nonce, plain, aad.encode())).decode()


def unseal(key, blob, aad, magic):
    raw = base64.b64decode(blob)
    assert raw[:4] == magic
    return AESGCM(key).decrypt(raw[4:16], raw[16:], aad.encode())


def seal_item(v, item, sign_pem=None):
    relay_id = b64u(v["id"])
    text = compact(item)
    if sign_pem:
        text = field_phone.sign_text(key_at(sign_pem), text)
    item_id = mac16(v["item-id"], f'{item["kind"]}:{item["id"]}')
    return {"id": item_id, "data": seal(v["enc"], gzip.compress(text), f"{relay_id}:{item_id}", b"MKC1")}


def verify(pub_b64, text, sig_b64):
    try:
        pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(pub_b64))
        sig = base64.b64decode(sig_b64)
        pub.verify(encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big")), text, ec.ECDSA(hashes.SHA256()))
        return True
    except Exception:
        return False


def wrap_key(relay_id, sender, recipient, priv, peer_pub_b64):
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), base64.b64decode(peer_pub_b64))
    shared = priv.exchange(ec.ECDH(), peer)
    return hkdf(shared, POSITION_SALT, f"{relay_id}:{sender}:{recipient}", 32)


def run(op):
    v = values(op["K"])
    relay_id = b64u(v["id"])
    kind = op["op"]
    if kind == "derive":
        read, write = b64u(v["read"]), b64u(v["write"])
        h = lambda t: b64u(hashlib.sha256(t.encode()).digest())  # noqa: E731
        return {"relayId": relay_id, "readToken": read, "writeToken": write, "readHash": h(read), "writeHash": h(write)}
    if kind == "itemId":
        return mac16(v["item-id"], f'{op["kind"]}:{op["id"]}')
    if kind == "slot":
        return mac16(v["pos-slot"], op["member"])
    if kind == "seal":
        return seal_item(v, op["item"], op.get("signPem"))
    if kind == "open":
        text = gzip.decompress(unseal(v["enc"], op["data"], f'{relay_id}:{op["id"]}', b"MKC1"))
        item = json.loads(text)
        sig_ok = None
        if "sig" in item and op.get("verifyKey"):
            rest = {k: val for k, val in item.items() if k != "sig"}
            sig_ok = verify(op["verifyKey"], compact(rest), item["sig"])
        return {"item": item, "sigOk": sig_ok}
    if kind == "profile":
        sign_key = key_at(op["signPem"])
        box_key = key_at(op["boxPem"])
        sign_pub = base64.b64encode(raw_pub(sign_key)).decode()
        box_pub = base64.b64encode(raw_pub(box_key)).decode()
        prefix = op.get("prefix", BOX_KEY_PREFIX)
        body = {"name": op["name"], "role": op["role"], "deviceId": "0011223344556677", "signKey": sign_pub, "boxKey": box_pub,
                "boxKeySig": rs_sign(sign_key, f'{prefix}{op["member"]}:{box_pub}'.encode())}
        item = {"v": 1, "kind": "profile", "id": op["member"], "from": op["member"], "at": op.get("at", "2026-12-17T08:00:00Z"), "body": body}
        return {**seal_item(v, item, op["signPem"]), "signKey": sign_pub, "boxKey": box_pub}
    if kind == "position":
        box = key_at(op["boxPem"])
        slot = mac16(v["pos-slot"], op["member"])
        content = os.urandom(32)
        n1 = os.urandom(12)
        ct = AESGCM(content).encrypt(n1, compact(op["fix"]), b"pos")
        wraps = {}
        for rid, rkey in op["recipients"].items():
            wk = wrap_key(relay_id, op["member"], rid, box, rkey)
            nonce = os.urandom(12)
            wraps[rid] = base64.b64encode(nonce + AESGCM(wk).encrypt(nonce, content, b"wrap")).decode()
        env = {"from": op["member"], "sent": op["fix"]["at"], "wraps": wraps,
               "n1": base64.b64encode(n1).decode(), "ct": base64.b64encode(ct).decode()}
        return {"slot": slot, "data": seal(v["enc"], compact(env), f"{relay_id}:pos:{slot}", b"MKP1")}
    if kind == "openPosition":
        env = json.loads(unseal(v["enc"], op["data"], f'{relay_id}:pos:{op["slot"]}', b"MKP1"))
        wrapped = base64.b64decode(env["wraps"][op["recipient"]])
        wk = wrap_key(relay_id, env["from"], op["recipient"], key_at(op["boxPem"]), op["senderBoxKey"])
        content = AESGCM(wk).decrypt(wrapped[:12], wrapped[12:], b"wrap")
        return json.loads(AESGCM(content).decrypt(base64.b64decode(env["n1"]), base64.b64decode(env["ct"]), b"pos"))
    raise SystemExit(f"unknown op {kind}")


if __name__ == "__main__":
    print(json.dumps([run(op) for op in json.load(sys.stdin)]))
