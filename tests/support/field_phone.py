#!/usr/bin/env python3
"""A crew phone as the crew tests need one: its P-256 device key, the signed hello.json and
index.json it writes, and the sealed "MKE1" files it reads and writes, made with
python3-cryptography and independent of the program's own code.

  field_phone.py key <pem>                   new device key in <pem>; prints {"compressed","uncompressed"} (base64 SEC1)
  field_phone.py public <pem>                the same two forms of the key in <pem>
  field_phone.py sign <pem> <in> <out>       <out> = the object text of <in> signed as a phone signs it
  field_phone.py seal <key-hex> <version> <in> <out>   <out> = MKE1 of <in>
  field_phone.py open <key-hex> <in> <out>   <out> = plaintext of MKE1 file <in>; exit 3 when the tag fails
"""
import base64
import json
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def key_forms(private_key):
    pub = private_key.public_key()
    forms = {}
    for name, fmt in (("compressed", serialization.PublicFormat.CompressedPoint),
                      ("uncompressed", serialization.PublicFormat.UncompressedPoint)):
        forms[name] = base64.b64encode(pub.public_bytes(serialization.Encoding.X962, fmt)).decode()
    return forms


def load(pem_path):
    with open(pem_path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def sign_text(private_key, text):
    """The phone's form: T without its "}", then ,"sig":"<base64 of r||s>"}."""
    der = private_key.sign(text, ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(der)
    rs = r.to_bytes(32, "big") + s.to_bytes(32, "big")
    return text[:-1] + b',"sig":"' + base64.b64encode(rs) + b'"}'


def main(argv):
    cmd = argv[1]
    if cmd == "key":
        k = ec.generate_private_key(ec.SECP256R1())
        with open(argv[2], "wb") as f:
            f.write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
        print(json.dumps(key_forms(k)))
    elif cmd == "public":
        print(json.dumps(key_forms(load(argv[2]))))
    elif cmd == "sign":
        with open(argv[3], "rb") as f:
            text = f.read()
        with open(argv[4], "wb") as f:
            f.write(sign_text(load(argv[2]), text))
    elif cmd == "seal":
        key, version = bytes.fromhex(argv[2]), int(argv[3])
        with open(argv[4], "rb") as f:
            plain = f.read()
        nonce = os.urandom(12)
        with open(argv[5], "wb") as f:
            f.write(b"MKE1" + bytes([version]) + nonce + AESGCM(key).encrypt(nonce, plain, None))
    elif cmd == "open":
        key = bytes.fromhex(argv[2])
        with open(argv[3], "rb") as f:
            data = f.read()
        if len(data) <= 32 or data[:4] != b"MKE1":
            return 2
        try:
            plain = AESGCM(key).decrypt(data[5:17], data[17:], None)
        except InvalidTag:
            return 3
        with open(argv[4], "wb") as f:
            f.write(plain)
    else:
        print(__doc__, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
