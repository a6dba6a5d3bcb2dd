#!/usr/bin/env python3
"""The download over HTTPS under Wine: an archive from a trusted HTTPS stand-in arrives, and a redirect
from it to plain HTTP is refused before the plain address is contacted.

Both servers listen on 127.0.0.1. The certificate is made for this run; tls_probe trusts it for the
current user of the Wine prefix only while it runs.

    tls_redirect_test.py --probe tls_probe.exe [--wine wine]
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading

ARCHIVE = bytes(range(256)) * 4096  # 1 MiB


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def make_handler(plain_requests, plain_port):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.server.tls and self.path == "/release.zip":
                self.send_response(200)
                self.send_header("Content-Length", str(len(ARCHIVE)))
                self.end_headers()
                self.wfile.write(ARCHIVE)
            elif self.server.tls and self.path == "/latest":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/release.zip" % plain_port())
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                plain_requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"PK")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        key, cert, der = (os.path.join(work, name) for name in ("key.pem", "cert.pem", "cert.der"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-in", cert, "-outform", "der", "-out", der], check=True)

        plain_requests = []
        plain = None
        handler = make_handler(plain_requests, lambda: plain.server_address[1])
        plain = serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler))
        plain.tls = False
        secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # Wine 8's TLS 1.3 stalls on larger bodies after the handshake; Windows has no such trouble.
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        secure.tls = True
        serve(secure)
        base = "https://127.0.0.1:%d" % secure.server_address[1]

        folder = subprocess.run(["winepath", "-w", work], check=True, capture_output=True,
                                text=True).stdout.strip()

        def probe(address):
            result = subprocess.run([args.wine, args.probe, der, address, folder], capture_output=True,
                                    timeout=120)
            return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", "")

        failures = []
        code, out = probe(base + "/release.zip")
        if code != 0 or "ok %d\n" % len(ARCHIVE) not in out:
            failures.append("download over HTTPS: exit %d, %r" % (code, out))
        code, out = probe(base + "/latest")
        refusal = ("error 请求下载链接失败 %s/latest: 拒绝从 HTTPS 重定向到 HTTP (http://127.0.0.1:%d/release.zip)"
                   % (base, plain.server_address[1]))
        if code != 0 or refusal not in out:
            failures.append("redirect to plain HTTP: exit %d, %r, expected %r" % (code, out, refusal))
        if plain_requests:
            failures.append("the plain address was contacted: %r" % plain_requests)

        secure.shutdown()
        plain.shutdown()
        for failure in failures:
            print("FAILED:", failure)
        print("passed" if not failures else "%d failure(s)" % len(failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
