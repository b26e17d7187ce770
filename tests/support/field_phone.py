#!/usr/bin/env python3
"""A crew phone as the crew tests need one: its P-256 device key, the signed hello.json and
index.json it writes, and the sealed "MKE1" files it reads and writes, made with
python3-cryptography and independent of the program's own code.

  field_phone.py key <pem>                   new device key in <pem>; prints {"compressed","uncompressed"} (base64 SEC1)
  field_phone.py public <pem>                the same two forms of the key in <pem>
  field_phone.py sign <pem> <in> <out>       <out> = the object text of <in> signed as a phone signs it
  field_phone.py seal <key-hex> <version> <in> <out>   <out> = MKE1 of <in>
  field_phone.py open <key-hex> <in> <out>   <out> = plaintext of MKE1 file <in>; exit 3 when the tag fails
  field_phone.py bundle <out> <spec.json>    <out> = a .mksync zip of the entries in <spec.json>, a list of
      {"name", and one of "file" (a path to take), "text", "zeros" (that many 0 bytes), "link" (a
       symlink entry to that target), "dir" (true: a folder entry); optionally "declare" (the
       uncompressed size written in both headers instead of the true one) and "stored" (true: no
       compression)}. Names are written as given, backslashes included.
"""
import struct
import zipfile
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


def make_bundle(out, entries):
    lies = {}
    with zipfile.ZipFile(out, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 6, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
            if e.get("dir"):
                info.external_attr = (0o40755 << 16) | 0x10
                data = b""
            elif "link" in e:
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                data = e["link"].encode()
            elif "file" in e:
                with open(e["file"], "rb") as f:
                    data = f.read()
            elif "zeros" in e:
                data = bytes(e["zeros"])
            else:
                data = e["text"].encode()
            z.writestr(info, data)
            if "declare" in e:
                lies[info.header_offset] = e["declare"]
    if not lies:
        return
    # Header surgery: the uncompressed size in the local header (offset 22) and in the
    # central directory record (offset 24) of each lying entry.
    with open(out, "r+b") as f:
        blob = bytearray(f.read())
        for offset, size in lies.items():
            struct.pack_into("<I", blob, offset + 22, size)
        at = blob.rfind(b"PK\x05\x06")
        count, _, cd = struct.unpack_from("<HII", blob, at + 10)
        for _ in range(count):
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, cd + 28)
            local = struct.unpack_from("<I", blob, cd + 42)[0]
            if local in lies:
                struct.pack_into("<I", blob, cd + 24, lies[local])
            cd += 46 + name_len + extra_len + comment_len
        f.seek(0)
        f.write(blob)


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
    elif cmd == "bundle":
        with open(argv[3]) as f:
            make_bundle(argv[2], json.load(f))
    else:
        print(__doc__, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
