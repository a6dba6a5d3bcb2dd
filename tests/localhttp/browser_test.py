#!/usr/bin/env python3
"""A real browser as the add-ins' client: headless Chromium loads a page from another origin that
writes, lists and downloads a backup through the local service with fetch() and a JSON content type,
so every POST is preceded by a cross-origin preflight. Exits 77 (skipped) when Chromium is missing."""

import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>backup</title></head>
<body><pre id="result">pending</pre>
<script>
const base = "http://127.0.0.1:%(port)d";
const post = (path, body) => fetch(base + path, {
  method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
async function run() {
  const out = {};
  let r = await post("/backup/write", {task_id: "t1", type: "doc", data: %(data)s});
  out.write = [r.status, await r.text()];
  r = await post("/backup/list", {file_id: "t1", type: "doc"});
  out.list = [r.status, await r.text()];
  r = await post("/backup/download", {task_id: "t1", type: "doc"});
  out.download = [r.status, r.headers.get("Content-Type"), await r.text()];
  r = await post("/backup/write", {task_id: "t1", type: "..\\\\..", data: "x"});
  out.outside = [r.status, await r.text()];
  return out;
}
run().then(out => { document.getElementById("result").textContent = JSON.stringify(out); },
           err => { document.getElementById("result").textContent = "ERROR " + err; });
</script></body></html>
"""

DATA = '{"标题":"周报 <草稿> & 备注","正文":"第一行\\n第二行"}'

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--virtual-time-budget=20000", "--dump-dom",
]


def start_service(server_binary, data_dir):
    service = subprocess.Popen([server_binary, "--data-dir", data_dir], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = service.stdout.readline()
    match = re.fullmatch(r"listening on (\d+)\n", line)
    if not match:
        service.kill()
        raise SystemExit("the service did not start: %r %s" % (line, service.stderr.read()))
    return service, int(match.group(1))


def serve_page(page):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True, help="the localhttp_serve program")
    parser.add_argument("--timeout", type=float, default=90)
    args = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium is not installed: skipped")
        return 77

    with tempfile.TemporaryDirectory(prefix="qorvel-browser-") as work:
        data_dir = os.path.join(work, "data")
        service, port = start_service(args.server, data_dir)
        page_server = serve_page(PAGE % {"port": port, "data": json.dumps(DATA)})
        try:
            # "localhost" with another port: another origin than 127.0.0.1:port.
            page_url = "http://localhost:%d/page.html" % page_server.server_address[1]
            browser = subprocess.run(
                [chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + os.path.join(work, "profile"), page_url],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=args.timeout)
        finally:
            page_server.shutdown()
            service.terminate()
            _, service_log = service.communicate(timeout=10)

        match = re.search(r'<pre id="result">(.*?)</pre>', browser.stdout, re.S)
        if not match or not match.group(1).startswith("{"):
            print("the page did not finish:", match.group(1) if match else browser.stdout[-2000:])
            print(browser.stderr[-2000:])
            return 1
        got = json.loads(match.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">"))
        expected = {
            "write": [200, "ok"],
            "list": [200, '["t1.json"]\n'],
            "download": [200, "application/json", DATA],
            "outside": [400, "Missing required fields"],
        }
        failures = ["%s: got %r, expected %r" % (k, got.get(k), v) for k, v in expected.items() if got.get(k) != v]

        with open(os.path.join(data_dir, "doc", "t1", "t1.json"), encoding="utf-8") as stored:
            if stored.read() != DATA:
                failures.append("the file on disk differs from the data written")
        # Each route logs every request it gets: the preflight and the POST.
        arrivals = service_log.count("[backup/write] 收到请求")
        if arrivals != 3:
            failures.append("expected 3 requests to /backup/write (preflight, write, write outside), saw %d"
                            % arrivals)
        for failure in failures:
            print(failure)
        print("%d passed, %d failed" % (len(expected) + 2 - len(failures), len(failures)))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
