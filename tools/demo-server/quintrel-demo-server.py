#!/usr/bin/env python3
"""Quintrel demo server: a small stand-in, NOT a Zope server.

It takes the options that Zope 2's z2.py takes on Quintrel's launch command,
prints console lines the way an application server in debug mode does, serves
a small page on the HTTP port and ends when it is asked for
/Control_Panel/manage_shutdown with the right Basic credentials. It lets an
operator see Quintrel's whole cycle (start, live log, stop) before a real Zope
server is configured. Python 3 standard library only; loopback only.

Options (as z2.py):
  -D            debug mode: one console line for every request served
  -L LOCALE     locale name, announced only
  -X            no services besides the ones given with -w, -f, -W
  -w PORT       HTTP port ("-" switches the service off)
  -f PORT       FTP port ("-" off; the demo only answers with a notice)
  -W PORT       WebDAV port ("-" off; served like the HTTP port)
A port of 0 takes any free port; the start-up lines tell which one.

Demo options:
  --user NAME       administrator user name (else $QUINTREL_DEMO_USER, else "admin")
  --password TEXT   administrator password (else $QUINTREL_DEMO_PASSWORD, else "demo")
"""

import base64
import hmac
import html
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

VERSION = "0.7.2"
HOST = "127.0.0.1"  # loopback only, never another address
DEFAULT_USER = "admin"
DEFAULT_PASSWORD = "demo"
SHUTDOWN_PATH = "/Control_Panel/manage_shutdown"

_out_lock = threading.Lock()
_out_broken = False


def say(text):
    """One console line, flushed at once so the control panel sees it live.

    The control panel may end before this server does; a closed pipe must not
    take the server down with it, so from then on the lines go nowhere."""
    global _out_broken
    with _out_lock:
        if _out_broken:
            return
        try:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()
        except (OSError, ValueError):
            _out_broken = True
            # What is left in the buffer would fail again at exit and turn a
            # clean end into exit code 120: the console goes to /dev/null.
            try:
                null = os.open(os.devnull, os.O_WRONLY)
                os.dup2(null, sys.stdout.fileno())
                os.close(null)
            except (OSError, ValueError):
                pass


def log(level, text):
    say("%s %s %s" % (time.strftime("%H:%M:%S"), level, text))


class UsageError(Exception):
    pass


def parse_port(option, value):
    if value == "-":
        return None
    if not value.isdigit() or int(value) > 65535:
        raise UsageError("invalid port for %s: '%s'" % (option, value))
    return int(value)


def parse_args(argv, environ):
    opts = {
        "debug": False,
        "locale": None,
        "exclusive": False,
        "http": 8080,
        "ftp": 8021,
        "webdav": None,
        "user": environ.get("QUINTREL_DEMO_USER", DEFAULT_USER),
        "password": environ.get("QUINTREL_DEMO_PASSWORD", DEFAULT_PASSWORD),
    }
    given = set()
    takes_value = {"-L": "locale", "-w": "http", "-f": "ftp", "-W": "webdav",
                   "--user": "user", "--password": "password"}
    i = 0
    while i < len(argv):
        arg = argv[i]
        i += 1
        if arg == "-D":
            opts["debug"] = True
        elif arg == "-X":
            opts["exclusive"] = True
        elif arg in ("-h", "--help"):
            raise SystemExit(__doc__)
        elif arg in takes_value:
            if i >= len(argv):
                raise UsageError("option %s needs a value" % arg)
            value = argv[i]
            i += 1
            key = takes_value[arg]
            if key in ("http", "ftp", "webdav"):
                opts[key] = parse_port(arg, value)
                given.add(key)
            else:
                opts[key] = value
        else:
            raise UsageError("unknown option '%s'" % arg)
    if opts["exclusive"]:
        for key in ("http", "ftp", "webdav"):
            if key not in given:
                opts[key] = None
    return opts


def credentials_match(header, user, password):
    if not header or not header.startswith("Basic "):
        return False
    try:
        decoded = base64.b64decode(header[6:].strip(), validate=True).decode("latin-1")
    except (ValueError, UnicodeDecodeError):
        return False
    got_user, sep, got_password = decoded.partition(":")
    if not sep:
        return False
    # Both compared, always, so the answer takes as long for a wrong user name.
    ok_user = hmac.compare_digest(got_user.encode("latin-1"), user.encode("latin-1", "replace"))
    ok_password = hmac.compare_digest(got_password.encode("latin-1"),
                                      password.encode("latin-1", "replace"))
    return ok_user and ok_password


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%(title)s</title></head>
<body><h1>%(title)s</h1><p>%(text)s</p>
<p><small>Quintrel demo server %(version)s &ndash; a demonstration stand-in, not a Zope server.</small></p>
</body></html>
"""


def page(title, text):
    return (PAGE % {"title": html.escape(title), "text": text, "version": VERSION}).encode("utf-8")


class DemoHandler(BaseHTTPRequestHandler):
    server_version = "QuintrelDemo/" + VERSION
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if self.server.demo.opts["debug"]:
            say("%s %s %s %s" % (time.strftime("%H:%M:%S"), self.server.service,
                                 self.address_string(), fmt % args))

    def log_request(self, code="-", size="-"):
        # The request and its status: what an operator watching the log wants.
        self.log_message('"%s" %s', self.requestline, str(getattr(code, "value", code)))

    def answer(self, code, title, text, extra_headers=()):
        body = page(title, text)
        self.send_response(code)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        demo = self.server.demo
        path = self.path.split("?", 1)[0]
        if path == SHUTDOWN_PATH:
            if not credentials_match(self.headers.get("Authorization"),
                                     demo.opts["user"], demo.opts["password"]):
                self.answer(401, "Unauthorized",
                            "You are not authorised to shut this server down.",
                            [("WWW-Authenticate", 'Basic realm="Quintrel demo"')])
                return
            self.close_connection = True
            self.answer(200, "Shutdown", "Shutdown in progress. The demo server stops now.",
                        [("Connection", "close")])
            demo.request_stop("asked by '%s'" % demo.opts["user"])
            return
        if path in ("/", "/index_html"):
            self.answer(200, "Quintrel demo server",
                        "This server only shows Quintrel's cycle: start it with "
                        "&laquo;Iniciar&raquo;, watch its lines under &laquo;Log/Erros&raquo;, "
                        "stop it with &laquo;Parar&raquo;.")
            return
        self.answer(404, "Not Found", "The demo server has nothing at %s." % html.escape(path))

    do_HEAD = do_GET
    do_POST = do_GET


class DemoHTTPServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, service, demo):
        self.service = service
        self.demo = demo
        super().__init__((HOST, port), DemoHandler)


class NoticeServer:
    """The FTP port: listened on and answered with a notice, as the demo serves no files."""

    def __init__(self, port, demo):
        self.demo = demo
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((HOST, port))
        self.sock.listen(8)
        self.server_address = self.sock.getsockname()

    def serve_forever(self):
        while True:
            try:
                conn, peer = self.sock.accept()
            except OSError:
                return
            with conn:
                if self.demo.opts["debug"]:
                    say("%s FTP %s connection, answered with a notice"
                        % (time.strftime("%H:%M:%S"), peer[0]))
                try:
                    conn.sendall(b"220 Quintrel demo server: no FTP service here.\r\n"
                                 b"421 Closing connection.\r\n")
                except OSError:
                    pass

    def shutdown(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def server_close(self):
        pass


class Demo:
    def __init__(self, opts):
        self.opts = opts
        self.stop = threading.Event()
        self.reason = None
        self.servers = []

    def request_stop(self, reason):
        if not self.stop.is_set():
            self.reason = reason
            self.stop.set()

    def start(self, name, port, make):
        try:
            server = make(port)
        except OSError as e:
            raise OSError("cannot listen on %s port %d on %s: %s" % (name, port, HOST, e.strerror))
        self.servers.append(server)
        thread = threading.Thread(target=server.serve_forever, name=name, daemon=True)
        thread.start()
        return server.server_address[1]

    def run(self):
        o = self.opts
        say("------")
        log("INFO", "Quintrel demo server %s" % VERSION)
        log("INFO", "(a demonstration stand-in, NOT Zope)")
        log("INFO", "Python %s, process %d" % (sys.version.split()[0], os.getpid()))
        if o["debug"]:
            log("INFO", "Debug mode: a line per request")
        if o["locale"]:
            log("INFO", "Locale '%s'" % o["locale"])
        if o["http"] is not None:
            port = self.start("HTTP", o["http"], lambda p: DemoHTTPServer(p, "HTTP", self))
            log("INFO", "HTTP server on %s port %d" % (HOST, port))
        else:
            log("INFO", "HTTP service switched off")
        if o["ftp"] is not None:
            port = self.start("FTP", o["ftp"], lambda p: NoticeServer(p, self))
            log("INFO", "FTP notice on %s port %d" % (HOST, port))
        else:
            log("INFO", "FTP service switched off")
        if o["webdav"] is not None:
            port = self.start("WebDAV", o["webdav"], lambda p: DemoHTTPServer(p, "WebDAV", self))
            log("INFO", "WebDAV server on %s port %d" % (HOST, port))
        else:
            log("INFO", "WebDAV service switched off")
        log("INFO", "Administrator '%s'" % o["user"])
        log("INFO", "Ready to handle requests")
        self.stop.wait()
        log("INFO", "Shutting down: %s" % self.reason)
        for server in self.servers:
            server.shutdown()
            server.server_close()
        log("INFO", "Shutdown complete")


def main(argv=None, environ=None):
    argv = sys.argv[1:] if argv is None else argv
    environ = os.environ if environ is None else environ
    try:
        opts = parse_args(argv, environ)
    except UsageError as e:
        say("quintrel-demo-server: %s (try --help)" % e)
        return 2
    demo = Demo(opts)
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda n, _f: demo.request_stop("signal %d" % n))
    try:
        demo.run()
    except OSError as e:
        log("ERROR", str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
