#!/usr/bin/env python3
"""HTTP and HTTPS server for the tests, on 127.0.0.1 only.

    local_http_server.py FIXTURE_DIR FILES_DIR

Listens on three ports: plain HTTP, HTTPS with a certificate of the test CA,
and HTTPS with a self-signed certificate. Prints "ports HTTP HTTPS SELF" once
it listens, and stops when its standard input closes (or after ten minutes).
A request with an absolute address is answered as a proxy would.
"""
import base64
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIXTURES, FILES = sys.argv[1], sys.argv[2]
PROXY_CREDENTIALS = "Basic " + base64.b64encode(b"quori:proxy-secret").decode()
MiB = 1 << 20
ports = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        self.answer(407, headers=[("Proxy-Authenticate", 'Basic realm="test"')])

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(200, b"posted:" + self.rfile.read(length))

    def do_GET(self):
        if self.path.startswith("http://"):
            return self.proxy()
        path, _, query = self.path.partition("?")
        try:
            if path.startswith("/files/"):
                name = os.path.basename(path[len("/files/"):])
                with open(os.path.join(FILES, name), "rb") as f:
                    return self.answer(200, f.read())
            getattr(self, "page_" + path.strip("/").replace("-", "_"))(query)
        except (AttributeError, FileNotFoundError):
            self.answer(404, b"not found")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def proxy(self):
        if self.headers.get("Proxy-Authorization") == PROXY_CREDENTIALS:
            self.answer(200, b"via proxy")
        else:
            self.answer(407, headers=[("Proxy-Authenticate", 'Basic realm="test"')])

    def page_ok(self, query):
        self.answer(200, b"hello")

    def page_echo(self, query):
        self.answer(200, self.path.encode())

    def page_headers(self, query):
        self.answer(200, b"with headers", [("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"),
                                            ("Cache-Control", "no-cache")])

    def page_redirect(self, query):
        self.answer(302, headers=[("Location", "/ok")])

    def page_redirect_to_file(self, query):
        self.answer(302, headers=[("Location", "/files/" + query)])

    def page_redirect_to_http(self, query):
        target = "http://127.0.0.1:%d/ok?token=REDIRECT-SECRET" % ports["http"]
        self.answer(302, headers=[("Location", target)])

    def page_redirect_loop(self, query):
        self.answer(302, headers=[("Location", "/redirect-loop")])

    def page_not_modified(self, query):
        self.send_response(304)
        self.end_headers()

    def page_unauthorized(self, query):
        self.answer(401, headers=[("WWW-Authenticate", 'Basic realm="test"')])

    def page_slow(self, query):
        time.sleep(10)
        self.answer(200, b"too late")

    def page_drip(self, query):
        # One byte at a time, never silent for long, never done.
        self.send_response(200)
        self.send_header("Content-Length", "100000")
        self.end_headers()
        for _ in range(100000):
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(0.1)

    def page_stall_body(self, query):
        self.send_response(200)
        self.send_header("Content-Length", "100")
        self.end_headers()
        self.wfile.write(b"0123456789")
        self.wfile.flush()
        time.sleep(10)

    def page_oversize_declared(self, query):
        self.send_response(200)
        self.send_header("Content-Length", str(16 * MiB + 1))
        self.end_headers()
        self.wfile.write(b"x" * 1024)

    def page_oversize_chunked(self, query):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * (64 * 1024)
        for _ in range(16 * 17):  # 17 MiB
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
        self.wfile.write(b"0\r\n\r\n")

    def page_exact_limit(self, query):
        self.answer(200, b"y" * (16 * MiB))

    def page_truncated_chunked(self, query):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(b"5\r\nhello\r\n10\r\nonly part")
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_WR)

    def page_truncated_length(self, query):
        self.send_response(200)
        self.send_header("Content-Length", "100")
        self.end_headers()
        self.wfile.write(b"0123456789")
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_WR)


def serve(certificate=None, key=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(FIXTURES, certificate), os.path.join(FIXTURES, key))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    ports["http"] = serve()
    ports["https"] = serve("server.pem", "server.key")
    ports["self"] = serve("self.pem", "self.key")
    print("ports %d %d %d" % (ports["http"], ports["https"], ports["self"]), flush=True)
    threading.Thread(target=lambda: (time.sleep(600), os._exit(0)), daemon=True).start()
    sys.stdin.read()
    os._exit(0)


main()
