#!/usr/bin/python3
# A stand-in account server for tests and local development: HTTPS and WSS
# on loopback, with its own certificate authority made at start-up. It is a
# test tool, not a product: it keeps everything in memory and trusts anyone.
#
# Start: account_server.py --dir DIR [--cert good|expired|wronghost|untrusted]
#   [--plain] (--plain: plain HTTP and ws instead, for a development build's
#   loopback client)
#   Writes DIR/ca.pem (the authority the test build trusts), then prints one
#   JSON line {"port": N, "ca": path} on stdout. After that it reads one JSON
#   command per line on stdin and answers each with one JSON line (see
#   Control below). End of stdin stops the server.
import argparse
import asyncio
import base64
import datetime
import hashlib
import ipaddress
import json
import os
import secrets
import ssl
import sys

from aiohttp import web, WSMsgType
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.x509.oid import NameOID

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "HalvernHost", "server", "tests"))
import ticket_signer  # noqa: E402  (the shared test signer: key lists, tickets)

RENEWAL_LABEL = b"halvern/mac-renew/v1\n"


def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def b64u_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


# --- certificates -----------------------------------------------------------

def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _cert(subject, issuer, key, signer, not_before, not_after, ca, sans=None):
    b = (x509.CertificateBuilder().subject_name(_name(subject)).issuer_name(_name(issuer))
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(not_before).not_valid_after(not_after)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans is not None:
        b = b.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return b.sign(signer, hashes.SHA256())


def make_certificates(directory, mode):
    """Writes ca.pem, server.pem and server.key; returns their paths."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = _cert("halvern test ca", "halvern test ca", ca_key, ca_key, now - datetime.timedelta(days=1),
               now + datetime.timedelta(days=30), True)
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    sans = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
            x509.IPAddress(ipaddress.ip_address("::1"))]
    before, after = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
    issuer_name, signer = "halvern test ca", ca_key
    if mode == "expired":
        before, after = now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)
    elif mode == "wronghost":
        sans = [x509.DNSName("elsewhere.example")]
    elif mode == "untrusted":
        issuer_name, signer = "localhost", leaf_key
    leaf = _cert("localhost", issuer_name, leaf_key, signer, before, after, False, sans)
    paths = {n: os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key")}
    with open(paths["ca.pem"], "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.pem"], "wb") as f:
        f.write(leaf.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.key"], "wb") as f:
        f.write(leaf_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    return paths


# --- server state -------------------------------------------------------------

class Double:
    def __init__(self, root_seed):
        self.root_seed = root_seed            # the test build's ticket-key root (test key only)
        self.key_seed = secrets.token_hex(32)  # the current ticket-signing key
        self.previous_seeds = []
        self.tampered = False
        self.revoked = []                    # kids a root revoked, published with the list
        self.accounts = {}                   # email -> (password, id)
        self.tokens = {}                     # account token -> account id
        self.macs = {}                       # mac id -> record
        self.nonces = {}                     # mac id -> nonce
        self.requests = []                   # every HTTP request, in order
        self.received = []                   # every WebSocket message from the agent
        self.forced = []                     # [{path, status, body, count, hang}]
        self.replies = {}                    # path -> (status, body) canned replies
        self.sockets = []
        self.answer_pings = True
        self.hung = []

    # Ticket keys --------------------------------------------------------------
    def key_list(self):
        entries = []
        if self.previous_seeds:
            entries.append({"seed": self.previous_seeds[-1]})
        entry = {"seed": self.key_seed}
        if self.previous_seeds:
            entry["signedBySeed"] = self.previous_seeds[-1]
        now = int(datetime.datetime.now().timestamp())
        entry["cert"] = {"rootSeed": self.root_seed, "notBefore": now - 3600, "notAfter": now + 86400}
        entries.append(entry)
        request = {"op": "list", "publicKeySeed": self.key_seed, "keys": entries}
        if self.revoked:
            request["revoked"] = [{"rootSeed": self.root_seed, "kid": kid, "iat": now} for kid in self.revoked]
        text = ticket_signer.answer(request)["text"]
        if self.tampered:
            reply = json.loads(text)
            for k in reply.get("keys", []):
                if "cert" in k:
                    sig = bytearray(b64u_decode(k["cert"]["signature"]))
                    sig[0] ^= 1
                    k["cert"]["signature"] = b64u(bytes(sig))
            text = json.dumps(reply)
        return text

    def ticket(self, payload):
        return ticket_signer.answer({"op": "ticket", "seed": self.key_seed, "payload": json.dumps(payload)})["token"]


def control(double, command, loop):
    op = command.get("op")
    if op == "requests":
        return {"requests": double.requests}
    if op == "received":
        return {"messages": double.received}
    if op == "clear":
        double.requests.clear()
        double.received.clear()
        return {}
    if op == "force":
        # {"path", "status", "body", "count" (default 1), "hang": bool}
        double.forced.append({"path": command["path"], "status": command.get("status", 503),
                              "body": command.get("body", ""), "count": command.get("count", 1),
                              "hang": command.get("hang", False)})
        return {}
    if op == "reply":
        double.replies[command["path"]] = (command.get("status", 200), command.get("body", ""))
        return {}
    if op == "account":
        double.accounts[command["email"]] = (command["password"], command.get("id", "acct-" + secrets.token_hex(4)))
        return {"id": double.accounts[command["email"]][1]}
    if op == "rotate":
        double.previous_seeds.append(double.key_seed)
        double.key_seed = secrets.token_hex(32)
        return {}
    if op == "replace":
        # A new key that no pinned key signed: followers must refuse it.
        double.previous_seeds.clear()
        double.key_seed = secrets.token_hex(32)
        return {}
    if op == "revoke":
        # A root-signed revocation of the given kid (default: the current key).
        kid = command.get("kid") or ticket_signer.answer({"op": "key", "seed": double.key_seed})["kid"]
        double.revoked.append(kid)
        return {"kid": kid}
    if op == "tamper":
        double.tampered = bool(command.get("on", True))
        return {}
    if op == "pongs":
        double.answer_pings = bool(command.get("on", True))
        return {}
    if op == "ticket":
        return {"token": double.ticket(command["payload"])}
    if op == "keys":
        return {"text": double.key_list(), "kid": ticket_signer.answer({"op": "key", "seed": double.key_seed})["kid"]}
    if op == "inject":
        text = command["text"] if "text" in command else json.dumps(command["message"])
        for ws in list(double.sockets):
            loop.create_task(ws.send_str(text))
        return {"sockets": len(double.sockets)}
    if op == "drop":
        for ws in list(double.sockets):
            loop.create_task(ws.close(code=1011))
        return {}
    if op == "newMac":
        mac_id = "mac-" + secrets.token_hex(6)
        double.macs[mac_id] = {"account": "acct-test", "macToken": "mac-token-" + secrets.token_hex(8)}
        return {"macID": mac_id, "macToken": double.macs[mac_id]["macToken"]}
    if op == "mac":
        return {"mac": double.macs.get(command["macID"])}
    raise ValueError("unknown op")


# --- HTTP ---------------------------------------------------------------------

def json_reply(payload, status=200):
    return web.Response(status=status, text=json.dumps(payload), content_type="application/json")


def error(status, code):
    return json_reply({"error": code}, status)


def account_of(double, request):
    auth = request.headers.get("Authorization", "")
    return double.tokens.get(auth[7:]) if auth.startswith("Bearer ") else None


def mac_of(double, request):
    auth = request.headers.get("Authorization", "")
    if not auth.startswith("Bearer "):
        return None
    for mac_id, record in double.macs.items():
        if record["macToken"] == auth[7:]:
            return mac_id
    return None


def make_app(double):
    @web.middleware
    async def record_and_force(request, handler):
        body = await request.read()
        double.requests.append({"method": request.method, "path": request.raw_path,
                                "headers": {k: v for k, v in request.headers.items()},
                                "body": body.decode("utf-8", "replace")})
        for f in double.forced:
            if f["path"] == request.path and f["count"] != 0:
                f["count"] -= 1
                if f["hang"]:
                    event = asyncio.Event()
                    double.hung.append(event)
                    await event.wait()
                return web.Response(status=f["status"], text=f["body"])
        if request.path in double.replies:
            status, text = double.replies[request.path]
            return web.Response(status=status, text=text)
        return await handler(request)

    async def login(request):
        body = json.loads(await request.read() or b"{}")
        entry = double.accounts.get(body.get("email"))
        if entry is None or entry[0] != body.get("password"):
            return error(401, "invalid_credentials")
        token = "acct-token-" + secrets.token_hex(8)
        double.tokens[token] = entry[1]
        return json_reply({"token": token, "account": {"id": entry[1]}})

    async def logout(request):
        double.tokens.pop(request.headers.get("Authorization", "")[7:], None)
        return json_reply({})

    async def me(request):
        account = account_of(double, request)
        return error(401, "unauthorized") if account is None else json_reply({"id": account})

    async def register(request):
        account = account_of(double, request)
        if account is None:
            return error(401, "unauthorized")
        body = json.loads(await request.read() or b"{}")
        if not all(isinstance(body.get(k), str) for k in ("name", "model", "hostID")):
            return error(400, "bad_request")
        mac_id = "mac-" + secrets.token_hex(6)
        double.macs[mac_id] = {"account": account, "macToken": "mac-token-" + secrets.token_hex(8), **body}
        return json_reply({"macID": mac_id, "macToken": double.macs[mac_id]["macToken"]})

    async def challenge(request):
        mac_id = request.match_info["mac"]
        if mac_id not in double.macs:
            return error(404, "unknown_mac")
        nonce = b64u(secrets.token_bytes(24))
        double.nonces[mac_id] = nonce
        return json_reply({"nonce": nonce})

    async def renew(request):
        mac_id = request.match_info["mac"]
        record = double.macs.get(mac_id)
        body = json.loads(await request.read() or b"{}")
        if record is None or "macKey" not in record or double.nonces.pop(mac_id, None) != body.get("nonce"):
            return error(401, "invalid_challenge")
        message = RENEWAL_LABEL + mac_id.encode() + b"\n" + body["nonce"].encode()
        try:
            Ed25519PublicKey.from_public_bytes(b64u_decode(record["macKey"])).verify(
                b64u_decode(body.get("signature", "")), message)
        except Exception:
            return error(401, "bad_signature")
        record["macToken"] = "mac-token-" + secrets.token_hex(8)
        return json_reply({"macToken": record["macToken"]})

    async def ticket_keys(request):
        return web.Response(text=double.key_list(), content_type="application/json")

    async def net(request):
        if mac_of(double, request) is None:
            return error(401, "unauthorized")
        return json_reply({"iceServers": [{"urls": ["stun:127.0.0.1:3478"]}], "ttl": 600, "peerRelays": []})

    async def connect(request):
        if mac_of(double, request) is None:
            return error(401, "unauthorized")
        ws = web.WebSocketResponse(autoping=False, max_msg_size=1 << 20)
        await ws.prepare(request)
        double.sockets.append(ws)
        try:
            async for msg in ws:
                if msg.type == WSMsgType.PING:
                    if double.answer_pings:
                        await ws.pong(msg.data)
                elif msg.type == WSMsgType.TEXT:
                    try:
                        double.received.append(json.loads(msg.data))
                    except ValueError:
                        double.received.append({"unreadable": msg.data})
                elif msg.type in (WSMsgType.CLOSE, WSMsgType.ERROR):
                    break
        finally:
            double.sockets.remove(ws)
        return ws

    app = web.Application(middlewares=[record_and_force], client_max_size=1 << 20)
    app.router.add_post("/v0/auth/login", login)
    app.router.add_post("/v0/auth/logout", logout)
    app.router.add_get("/v0/me", me)
    app.router.add_post("/v0/macs", register)
    app.router.add_post("/v0/macs/{mac}/challenge", challenge)
    app.router.add_post("/v0/macs/{mac}/renew", renew)
    app.router.add_get("/v0/keys/ticket", ticket_keys)
    app.router.add_get("/v0/net", net)
    app.router.add_get("/v0/rtc/ice", net)
    app.router.add_get("/v0/macs/connect", connect)
    return app


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", default="good", choices=["good", "expired", "wronghost", "untrusted"])
    parser.add_argument("--root-seed", required=True, help="hex seed of the test ticket-key root")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--plain", action="store_true",
                        help="plain HTTP and ws, no TLS: for clients of a development build on loopback")
    args = parser.parse_args()
    paths = make_certificates(args.dir, args.cert)
    tls = None
    if not args.plain:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(paths["server.pem"], paths["server.key"])
    double = Double(args.root_seed)
    runner = web.AppRunner(make_app(double), handle_signals=False)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port, ssl_context=tls)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(json.dumps({"port": port, "ca": paths["ca.pem"]}), flush=True)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        if not line.strip():
            continue
        try:
            answer = control(double, json.loads(line), loop)
            answer["ok"] = True
        except Exception as e:  # a bad command is the test's mistake: say so
            answer = {"ok": False, "error": type(e).__name__}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
    for event in double.hung:
        event.set()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
