#!/usr/bin/env python3
"""Writes the http_answer seed corpus from the stand-in's real answers.

    seed-from-standin.py <stand-in program> <corpus folder>

Each seed is what the http_answer target reads: one flag byte (status choice, JSON reading),
the answer's header lines, an empty line, then the body bytes as they arrived."""
import hashlib, hmac, http.client, json, os, subprocess, sys, uuid

STATUSES = [200, 200, 200, 204, 300, 301, 302, 303, 307, 308, 400, 401, 404, 500, 0, 299]

def multipart(fields):
    boundary = uuid.uuid4().hex
    body = b""
    for k, v in fields.items():
        body += f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n".encode()
    body += f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}

def main():
    program, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().split()
        base = line[1]
        host, port = base.split("//")[1].split("/")[0].split(":")
        def call(method, path, body=None, headers=None):
            c = http.client.HTTPConnection(host, int(port), timeout=10)
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            data = r.read()
            lines = [f"{k}: {v}".encode() for k, v in r.getheaders()]
            return r.status, lines, data
        seeds = {}
        def keep(name, answer):
            status, lines, data = answer
            flags = STATUSES.index(status) if status in STATUSES else 0
            if b"json" in b"".join(lines).lower():
                flags |= 128
            seeds[name] = bytes([flags]) + b"\n".join(lines) + b"\n\n" + data
            return answer
        keep("version", call("GET", "/api/version"))
        keep("plugin_version", call("GET", "/api/plugin_version"))
        body, h = multipart({"user": "user@example.test"})
        nonce = json.loads(keep("nonce", call("POST", "/api/v5/auth/getNonce", body, h))[2])
        digest = hmac.new(b"secret-password", nonce["nonce"].encode(), hashlib.sha256).hexdigest()
        body, h = multipart({"user": "user@example.test", "hash": digest, "nonce": nonce["_id"], "version": "2.0.5"})
        login = json.loads(keep("login", call("POST", "/api/v5/auth/login", body, h))[2])
        token = {"token": login["token"]}
        for name, path in [("user", "getUser"), ("favourites", "favourites"), ("history", "dragOutHistory"),
                           ("filters", "filters")]:
            keep(name, call("GET", "/api/v5/" + path, headers=token))
        keep("unauthorised", call("GET", "/api/v5/getUser"))
        body, h = multipart({"user": "nobody@example.test"})
        keep("no_user", call("POST", "/api/v5/auth/getNonce", body, h))
        keep("social_pending", call("POST", "/api/v5/auth/checkSocialLogin", "pluginId=p&lastCall=false",
                                    {"Content-Type": "application/x-www-form-urlencoded"}))
        for name, data in seeds.items():
            with open(os.path.join(folder, "standin-" + name), "wb") as f:
                f.write(data)
    finally:
        proc.terminate()
        proc.wait()

main()
