#!/usr/bin/python3
"""A scripted REST back end for the online provider's tests, on the standard library alone
(an outside peer: no engine code). It listens on 127.0.0.1 with an ephemeral port, prints
"PORT <n>" once it is ready, records every request as one JSON line (method, path, query,
headers, body as hex) and answers the n-th request with the n-th entry of the script, every
later one with the last entry. Each line is flushed as it is written; the fake runs until a
signal ends it.

    fake_rest.py <script.json> <record.jsonl>

The script is a JSON list of [status, body, content type].
"""
import http.server
import json
import sys
import threading
import urllib.parse


def main():
    script_path, record_path = sys.argv[1], sys.argv[2]
    with open(script_path, "rb") as f:
        script = json.load(f)
    if not script:
        script = [[200, "{}", "application/json"]]
    lock = threading.Lock()
    count = [0]
    record = open(record_path, "w", encoding="utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            target = urllib.parse.urlsplit(self.path)
            with lock:
                status, reply, content_type = script[min(count[0], len(script) - 1)]
                count[0] += 1
                record.write(json.dumps({
                    "method": self.command,
                    "path": target.path,
                    "query": target.query,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.hex(),
                }, sort_keys=True) + "\n")
                record.flush()
            data = reply.encode("utf-8")
            self.send_response(status)
            if content_type:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = answer

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
