# An independent signer for the ticket tests: reads one JSON request per
# line and answers each with one JSON line. Keys are Ed25519 seeds in hex.
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

ROTATION_LABEL = b"halvern/ticket-key/v1"
CERT_LABEL = "halvern/ticket-key-cert/v1"
REVOKE_LABEL = "halvern/ticket-key-revoke/v1"


def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def private(seed_hex):
    return Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_hex))


def raw_public(seed_hex):
    return private(seed_hex).public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def kid_of(raw):
    return hashlib.sha256(raw).digest()[:8].hex()


def key_entry(req):
    raw = raw_public(req["seed"])
    entry = {"kid": req.get("kid", kid_of(raw)), "publicKey": req.get("publicKey", b64u(raw))}
    if "signedBySeed" in req:
        signer_raw = raw_public(req["signedBySeed"])
        message = ROTATION_LABEL + b"\n" + entry["kid"].encode() + b"\n" + entry["publicKey"].encode()
        entry["signedBy"] = kid_of(signer_raw)
        entry["signature"] = b64u(private(req["signedBySeed"]).sign(message))
    if "cert" in req:
        c = req["cert"]
        root = kid_of(raw_public(c["rootSeed"]))
        signed = "\n".join([CERT_LABEL, root, entry["kid"], entry["publicKey"], str(c["notBefore"]), str(c["notAfter"])])
        entry["cert"] = {"root": root, "notBefore": c["notBefore"], "notAfter": c["notAfter"],
                         "signature": b64u(private(c["rootSeed"]).sign(signed.encode()))}
    return entry


def revocation(req):
    root = kid_of(raw_public(req["rootSeed"]))
    signed = "\n".join([REVOKE_LABEL, root, req["kid"], str(req["iat"])])
    return {"kid": req["kid"], "root": root, "iat": req["iat"],
            "signature": b64u(private(req["rootSeed"]).sign(signed.encode()))}


def answer(request):
    op = request["op"]
    if op == "key":
        raw = raw_public(request["seed"])
        return {"publicKey": b64u(raw), "kid": kid_of(raw), "raw": raw.hex()}
    if op == "ticket":
        payload = request["payload"].encode("utf-8")
        return {"token": b64u(payload) + "." + b64u(private(request["seed"]).sign(payload))}
    if op == "list":
        reply = {"publicKey": b64u(raw_public(request["publicKeySeed"]))}
        if "keys" in request:
            reply["keys"] = [key_entry(k) for k in request["keys"]]
        if "revoked" in request:
            reply["revoked"] = [revocation(r) for r in request["revoked"]]
        return {"text": json.dumps(reply)}
    if op == "sign":
        return {"signature": private(request["seed"]).sign(bytes.fromhex(request["messageHex"])).hex()}
    raise ValueError(op)


if __name__ == "__main__":
    for line in sys.stdin:
        if line.strip():
            sys.stdout.write(json.dumps(answer(json.loads(line))) + "\n")
