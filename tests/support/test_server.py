#!/usr/bin/env python3
"""A local HTTP(S) server for the acquisition tests.

Serves the files of --root with the behaviour chosen by the request path, binds
127.0.0.1 on a free port and prints that port on the first line of stdout.
With --tls-dir it makes a throw-away CA and a server certificate for 127.0.0.1
(or for --cert-san) there with the openssl command (ca.pem is the file a
client must trust) and speaks HTTPS.

Paths (anything after the listed parts is ignored, so that an API base can
point at a behaviour and the client's own path is appended to it):
  /file/STATUS/NAME     NAME with that status and its Content-Length
  /tree/PATH            the file at PATH under the root (an API base that tells
                        one release from another), or 404 with a JSON message
  /redirect/N/REST      N hops of 302 (each with a small body of its own), then /REST
  /loop                 302 to itself, forever
  /chunked/NAME         NAME as a chunked body, no declared length
  /unframed/NAME        NAME without a declared length, ended by closing
  /short/NAME           declares 100 bytes more than NAME has, then closes
  /long/NAME            declares the length of NAME, sends more, then closes
  /stall/NAME           declares NAME's length, sends half, then goes quiet
  /stall-headers        accepts the request and never answers
  /reset/NAME           declares NAME's length, sends half, then resets the connection
  /slow/MS/NAME         NAME in 64 pieces, MS milliseconds apart
  /ratelimited/RESET/NAME  NAME with status 403, X-RateLimit-Remaining: 0 and
                        X-RateLimit-Reset: RESET, as GitHub answers a spent limit
  /redirect-to/PORT/REST   302 to the same path REST on http://127.0.0.1:PORT
                        (from an HTTPS server, a redirect to plain HTTP)
  /endless/chunked      a chunked body that never ends
  /endless/declared     declares 1 TiB (1099511627776 bytes) and sends without end
  /declare/N/NAME       declares N bytes, sends NAME, then closes
  /nobody/STATUS/NAME   STATUS (204, 304) with NAME's Content-Length and, as
                        those statuses have, no body
  /echo/STATUS          STATUS with a JSON body whose "message" quotes every
                        request header, as a server that echoes credentials
  /hostile-header/NAME  NAME with a header holding ESC, BEL, a C1 control and
                        a right-to-left override
  /echo-text/STATUS     STATUS with a body that is not JSON (an unterminated
                        JSON string) quoting every request header

With --proxy it is instead a plain-HTTP forward proxy: it relays each GET
for an absolute http:// address and logs, with --log, the address and the
Proxy-Authorization header (or "-").

With --log FILE it appends a line per request to FILE: the path, a tab and
the Authorization header (or "-").
"""

import argparse
import http.client
import http.server
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import time
import urllib.parse

QUIET_SECONDS = 120


def make_certificates(directory, san):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=tollmark test CA")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write(f"subjectAltName={san}\n")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2",
            "-extfile", "server.ext")
    return os.path.join(directory, "server.pem"), os.path.join(directory, "server.key")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log = None

    def log_message(self, *args):
        pass

    def read(self, name):
        with open(os.path.join(self.root, name), "rb") as f:
            return f.read()

    def head(self, status, headers):
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.flush()

    def do_GET(self):
        if Handler.log:
            with open(Handler.log, "a") as f:
                f.write(f"{self.path}\t{self.headers.get('Authorization', '-')}\n")
        parts = self.path.split("/")[1:]
        kind = parts[0]
        if kind == "tree":
            path = os.path.join(self.root, *parts[1:])
            if os.path.isfile(path):
                body = self.read(path)
                self.head(200, [("Content-Length", str(len(body)))])
            else:
                body = json.dumps({"message": "Not Found"}).encode()
                self.head(404, [("Content-Length", str(len(body)))])
            self.wfile.write(body)
        elif kind == "file":
            body = self.read(parts[2])
            self.head(int(parts[1]), [("Content-Length", str(len(body)))])
            self.wfile.write(body)
        elif kind == "redirect":
            hops = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{hops - 1}/{rest}" if hops > 1 else "/" + rest
            body = b"this hop's own body"
            self.head(302, [("Location", target), ("Content-Length", str(len(body)))])
            self.wfile.write(body)
        elif kind == "redirect-to":
            target = f"http://127.0.0.1:{parts[1]}/" + "/".join(parts[2:])
            self.head(302, [("Location", target), ("Content-Length", "0")])
        elif kind == "ratelimited":
            body = self.read(parts[2])
            self.head(403, [("X-RateLimit-Remaining", "0"), ("X-RateLimit-Reset", parts[1]),
                            ("Content-Length", str(len(body)))])
            self.wfile.write(body)
        elif kind == "endless":
            piece = b"x" * 65536
            if parts[1] == "chunked":
                self.head(200, [("Transfer-Encoding", "chunked")])
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.head(200, [("Content-Length", str(1 << 40))])
                while True:
                    self.wfile.write(piece)
        elif kind == "nobody":
            body = self.read(parts[2])
            self.head(int(parts[1]), [("Content-Length", str(len(body)))])
        elif kind == "declare":
            body = self.read(parts[2])
            self.head(200, [("Content-Length", parts[1])])
            self.wfile.write(body)
            self.close_connection = True
        elif kind in ("echo", "echo-text"):
            quoted = " ".join(f"{key}: {value}" for key, value in self.headers.items())
            if kind == "echo":
                body = json.dumps({"message": "Bad credentials: " + quoted}).encode()
            else:
                body = ('"' + quoted).encode()
            self.head(int(parts[1]), [("Content-Length", str(len(body)))])
            self.wfile.write(body)
        elif kind == "hostile-header":
            # ESC, BEL, a C1 control and a right-to-left override, sent as
            # the raw bytes a hostile server would send.
            body = self.read(parts[1])
            value = b"\x1b]0;pwned\x07 \xc2\x9b2J \xe2\x80\xaeevil".decode("latin-1")
            self.head(200, [("X-Hostile", value), ("Content-Length", str(len(body)))])
            self.wfile.write(body)
        elif kind == "loop":
            self.head(302, [("Location", "/loop"), ("Content-Length", "0")])
        elif kind == "chunked":
            body = self.read(parts[1])
            self.head(200, [("Transfer-Encoding", "chunked")])
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "unframed":
            self.head(200, [("Connection", "close")])
            self.wfile.write(self.read(parts[1]))
            self.close_connection = True
        elif kind == "short":
            body = self.read(parts[1])
            self.head(200, [("Content-Length", str(len(body) + 100))])
            self.wfile.write(body)
            self.close_connection = True
        elif kind == "long":
            body = self.read(parts[1])
            self.head(200, [("Content-Length", str(len(body)))])
            self.wfile.write(body + b"EXCESS BYTES BEYOND THE DECLARED LENGTH")
            self.close_connection = True
        elif kind == "stall":
            body = self.read(parts[1])
            self.head(200, [("Content-Length", str(len(body)))])
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(QUIET_SECONDS)
            self.close_connection = True
        elif kind == "reset":
            body = self.read(parts[1])
            self.head(200, [("Content-Length", str(len(body)))])
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            # Unread bytes are dropped on a reset; give the client time to read.
            time.sleep(0.3)
            # A zero linger time makes close() send a reset instead of a FIN.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif kind == "stall-headers":
            time.sleep(QUIET_SECONDS)
            self.close_connection = True
        elif kind == "slow":
            delay = int(parts[1]) / 1000
            body = self.read(parts[2])
            self.head(200, [("Content-Length", str(len(body)))])
            step = max(1, -(-len(body) // 64))
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(delay)
        else:
            self.head(400, [("Content-Length", "0")])


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        if Proxy.log:
            with open(Proxy.log, "a") as f:
                f.write(f"{self.path}\t{self.headers.get('Proxy-Authorization', '-')}\n")
        target = urllib.parse.urlsplit(self.path)
        upstream = http.client.HTTPConnection(target.hostname, target.port, timeout=30)
        path = target.path + ("?" + target.query if target.query else "")
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-authorization", "proxy-connection")}
        upstream.request("GET", path, headers=headers)
        answer = upstream.getresponse()
        body = answer.read()
        self.send_response(answer.status)
        for key, value in answer.getheaders():
            if key.lower() not in ("transfer-encoding", "content-length", "connection"):
                self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        upstream.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (time-outs, failed TLS checks) are expected here.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--tls-dir")
    parser.add_argument("--cert-san", default="IP:127.0.0.1")
    parser.add_argument("--log")
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()

    Handler.root = args.root
    Handler.log = args.log
    Proxy.log = args.log
    server = Server(("127.0.0.1", 0), Proxy if args.proxy else Handler)
    if args.tls_dir:
        cert, key = make_certificates(args.tls_dir, args.cert_san)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
