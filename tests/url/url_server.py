#!/usr/bin/python3
"""Servers for the URL tests, on 127.0.0.1 and a port the system picks.

    url_server.py http  ROOT LOG
    url_server.py https ROOT LOG CERT KEY
    url_server.py ftp   ROOT LOG [USER PASSWORD]

Prints "READY <port>" once it listens; every request becomes one line of LOG ("GET
/path", with " 304" added when a conditional request found the file unchanged). Files
carry an ETag and a Last-Modified; a request is answered 304 when its If-None-Match
names the ETag, or when it has none and its If-Modified-Since is not before the file's
time. The HTTP servers serve ROOT and a few paths that
misbehave on purpose:
    /status/<code>            answers with that status
    /redirect/<n>/<name>      n redirects in all, the last to ROOT/<name>
    /cc/<directives>/<name>   ROOT/<name> with that Cache-Control
    /cc200/<directives>/<name>  the same, but a 304 does not repeat the Cache-Control
    /expires/<seconds>/<name> ROOT/<name> with an Expires that many seconds from now
    /noetag/<name>            ROOT/<name> without an ETag: Last-Modified validates alone
    /flaky/<name>             ROOT/<name> whole the first time, then cut as /cut/ is
    /drip/<name>              announces the whole file, sends a byte every 0.25 s
    /endless                  a body without a length that never ends
    /cut/<name>               announces the whole file, sends half, closes
    /stall/<name>             announces the whole file, sends half, then nothing
    /huge                     announces 3000000000 bytes, sends a few, closes
    /goto?<url>               redirects to that URL
    /silent                   reads the request and never answers
A request line with an absolute URL (a proxy request) is served from its path.
"""
import email.utils
import hashlib
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


SPECIAL = {"status", "redirect", "silent", "goto", "huge", "cut", "stall", "drip", "endless",
           "flaky"}
FLAKY_SEEN = set()
FLAKY_LOCK = threading.Lock()


def log_line(path, text):
    with open(path, "a", encoding="utf-8") as log:
        log.write(text + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    log = "/dev/null"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body_head(self, status, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def file_bytes(self, name):
        path = os.path.join(self.root, os.path.normpath("/" + name).lstrip("/"))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def unchanged(self, etag, mtime):
        """Whether a conditional request names what the file is now."""
        if "If-None-Match" in self.headers:
            return etag is not None and self.headers["If-None-Match"] == etag
        since = self.headers.get("If-Modified-Since")
        if since is None:
            return False
        try:
            return int(mtime) <= email.utils.parsedate_to_datetime(since).timestamp()
        except (TypeError, ValueError):
            return False

    def send_file(self, name, cache_control=None, etag_sent=True, control_on_304=True,
                  expires_in=None):
        data = self.file_bytes(name)
        if data is None:
            log_line(self.log, "%s %s" % (self.command, self.path))
            self.send_body_head(404, 0)
            return
        etag = '"%s"' % hashlib.sha256(data).hexdigest()[:16] if etag_sent else None
        path = os.path.join(self.root, os.path.normpath("/" + name).lstrip("/"))
        mtime = os.stat(path).st_mtime
        modified = email.utils.formatdate(int(mtime), usegmt=True)
        extra = [("Last-Modified", modified)]
        if etag:
            extra.append(("ETag", etag))
        if expires_in is not None:
            extra.append(("Expires", email.utils.formatdate(time.time() + expires_in, usegmt=True)))
        if self.unchanged(etag, mtime):
            log_line(self.log, "%s %s 304" % (self.command, self.path))
            self.send_response(304)
            for header, value in extra:
                self.send_header(header, value)
            if cache_control and control_on_304:
                self.send_header("Cache-Control", cache_control)
            self.end_headers()
            return
        if cache_control:
            extra.append(("Cache-Control", cache_control))
        log_line(self.log, "%s %s" % (self.command, self.path))
        self.send_body_head(200, len(data), extra)
        self.wfile.write(data)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = path.lstrip("/").split("/")
        if parts[0] in ("cc", "cc200") and len(parts) >= 3:
            self.send_file("/".join(parts[2:]), urllib.parse.unquote(parts[1]),
                           control_on_304=parts[0] == "cc")
            return
        if parts[0] == "expires" and len(parts) >= 3:
            self.send_file("/".join(parts[2:]), expires_in=int(parts[1]))
            return
        if parts[0] == "noetag" and len(parts) >= 2:
            self.send_file("/".join(parts[1:]), etag_sent=False)
            return
        if parts[0] == "flaky" and len(parts) >= 2:
            with FLAKY_LOCK:
                first = path not in FLAKY_SEEN
                FLAKY_SEEN.add(path)
            if first:
                self.send_file("/".join(parts[1:]))
                return
        if parts[0] not in SPECIAL:
            self.send_file(urllib.parse.unquote(path))
            return
        log_line(self.log, "%s %s" % (self.command, self.path))
        if parts[0] == "status" and len(parts) == 2:
            body = b"error page\n"
            self.send_body_head(int(parts[1]), len(body))
            self.wfile.write(body)
            return
        if parts[0] == "redirect" and len(parts) >= 3:
            left = int(parts[1])
            rest = "/".join(parts[2:])
            if left <= 0:
                self.send_file(rest)
                return
            target = "/%s" % rest if left == 1 else "/redirect/%d/%s" % (left - 1, rest)
            self.send_body_head(302, 0, [("Location", target)])
            return
        if parts[0] == "silent":
            threading.Event().wait()
        if parts[0] == "goto":
            target = urllib.parse.unquote(urllib.parse.urlsplit(self.path).query)
            self.send_body_head(302, 0, [("Location", target)])
            return
        if parts[0] == "huge":
            self.send_body_head(200, 3000000000)
            self.wfile.write(b"\0" * 4096)
            self.wfile.flush()
            self.close_connection = True
            return
        if parts[0] == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                return
        if parts[0] in ("cut", "stall", "drip", "flaky") and len(parts) >= 2:
            data = self.file_bytes("/".join(parts[1:]))
            if data is None:
                self.send_body_head(404, 0)
                return
            self.send_body_head(200, len(data))
            if parts[0] == "drip":
                try:
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(0.25)
                except OSError:
                    pass
                return
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if parts[0] == "stall":
                threading.Event().wait()
            self.close_connection = True
            return
        self.send_body_head(404, 0)

    def do_PUT(self):
        log_line(self.log, "%s %s" % (self.command, self.path))
        self.send_body_head(405, 0)

    do_POST = do_PUT


def serve_http(root, log, cert=None, key=None):
    Handler.root = root
    Handler.log = log
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


def serve_ftp(root, log, user=None, password=None):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging

    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    if user:
        authorizer.add_user(user, password, root, perm="elr")

    class LoggedHandler(FTPHandler):
        def on_file_sent(self, file):
            pass

        def pre_process_command(self, line, cmd, arg):
            log_line(log, "%s %s" % (cmd, arg if cmd not in ("PASS",) else "***"))
            return super().pre_process_command(line, cmd, arg)

    LoggedHandler.authorizer = authorizer
    LoggedHandler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), LoggedHandler)
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever()


def main():
    mode, root, log = sys.argv[1:4]
    open(log, "a").close()
    if mode == "http":
        serve_http(root, log)
    elif mode == "https":
        serve_http(root, log, sys.argv[4], sys.argv[5])
    elif mode == "ftp":
        serve_ftp(root, log, *sys.argv[4:6])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
