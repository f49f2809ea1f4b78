"""The demo server behaves as Quintrel expects of a server started with z2.py's options."""

import base64
import http.client
import os
import re
import socket
import subprocess
import sys
import unittest

SERVER = os.environ.get("QUINTREL_DEMO_SERVER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "tools", "demo-server", "quintrel-demo-server.py")
WAIT = 30  # seconds: an upper bound for a hung server, never a measure of speed


class Running:
    """One demo server process, its console lines collected as they come."""

    def __init__(self, args, env=None):
        full_env = dict(os.environ)
        for name in ("QUINTREL_DEMO_USER", "QUINTREL_DEMO_PASSWORD"):
            full_env.pop(name, None)
        full_env.update(env or {})
        self.proc = subprocess.Popen([sys.executable, SERVER] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=full_env)
        self.lines = []

    def wait_for(self, pattern):
        """The first line from now on that matches, or None once the output ended.

        A server that hangs is ended by the test runner's time-out."""
        while True:
            raw = self.proc.stdout.readline()
            if not raw:
                return None
            line = raw.decode("latin-1").rstrip("\n")
            self.lines.append(line)
            m = re.search(pattern, line)
            if m:
                return m

    def start_up(self):
        """Ports announced, in order, until the server says it is ready."""
        ports = []
        while True:
            m = self.wait_for(r" port (\d+)$|Ready to handle requests")
            if m is None:
                raise AssertionError("server ended during start-up: %r" % self.lines)
            if m.group(1) is None:
                return ports
            ports.append(int(m.group(1)))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()
        self.proc.stdin.close()


def get(port, path, user=None, password=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    headers = {}
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode("latin-1")).decode()
        headers["Authorization"] = "Basic " + token
    conn.request("GET", path, headers=headers)
    resp = conn.getresponse()
    body = resp.read().decode("utf-8")
    conn.close()
    return resp, body


def listening_addresses(port):
    """Local addresses with a listening socket on port, from the kernel's tables."""
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.readlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            address, hexport = fields[1].split(":")
            if int(hexport, 16) == port and fields[3] == "0A":  # 0A: LISTEN
                found.add(address)
    return found


class DemoServerTest(unittest.TestCase):
    def run_server(self, args, env=None):
        server = Running(args, env)
        self.addCleanup(server.close)
        return server

    def test_start_up_lines_and_loopback_only(self):
        server = self.run_server(["-D", "-L", "portuguese", "-X", "-w", "0", "-f", "0", "-W", "0"])
        ports = server.start_up()
        self.assertEqual(len(ports), 3)
        text = "\n".join(server.lines)
        self.assertIn("NOT Zope", text)
        self.assertIn("Locale 'portuguese'", text)
        for port in ports:
            self.assertEqual(listening_addresses(port), {"0100007F"}, "port %d" % port)
        with socket.create_connection(("127.0.0.1", ports[1]), timeout=WAIT) as ftp:
            self.assertTrue(ftp.recv(200).startswith(b"220 "))

    def test_one_line_for_every_request(self):
        server = self.run_server(["-D", "-X", "-w", "0"])
        (port,) = server.start_up()
        for path, status in (("/", 200), ("/missing", 404), ("/", 200)):
            resp, _ = get(port, path)
            self.assertEqual(resp.status, status)
            self.assertIsNotNone(server.wait_for(r'^\d\d:\d\d:\d\d HTTP 127\.0\.0\.1 "GET %s HTTP/1\.1" %d'
                                                 % (re.escape(path), status)))

    def test_ports_switched_off(self):
        server = self.run_server(["-D", "-X", "-w", "-", "-f", "-", "-W", "-"])
        self.assertEqual(server.start_up(), [])
        text = "\n".join(server.lines)
        for service in ("HTTP", "FTP", "WebDAV"):
            self.assertIn("%s service switched off" % service, text)

    def test_shutdown_credentials(self):
        # (name, extra args, environment, user sent, password sent)
        rows = [
            ("demo default", [], {}, "admin", "demo"),
            ("options", ["--user", "zopeadmin", "--password", "s3cr@t:x"], {},
             "zopeadmin", "s3cr@t:x"),
            ("environment", [], {"QUINTREL_DEMO_USER": "op", "QUINTREL_DEMO_PASSWORD": "pw"},
             "op", "pw"),
        ]
        for name, extra, env, user, password in rows:
            with self.subTest(name):
                server = self.run_server(["-D", "-X", "-w", "0"] + extra, env)
                (port,) = server.start_up()
                for wrong_user, wrong_password in ((None, None), (user, password + "x"),
                                                   (user + "x", password), ("", "")):
                    resp, _ = get(port, "/Control_Panel/manage_shutdown",
                                  wrong_user, wrong_password)
                    self.assertEqual(resp.status, 401)
                    self.assertIn("Basic", resp.getheader("WWW-Authenticate"))
                self.assertIsNone(server.proc.poll())
                resp, body = get(port, "/Control_Panel/manage_shutdown", user, password)
                self.assertEqual(resp.status, 200)
                self.assertIn("Shutdown in progress", body)
                self.assertIsNotNone(server.wait_for("Shutdown complete"))
                self.assertEqual(server.proc.wait(timeout=WAIT), 0)
                if name != "demo default":  # "demo" is in every start-up line
                    self.assertNotIn(password, "\n".join(server.lines))

    def test_bad_start(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        # (args, exit code, expected line)
        rows = [
            (["-w", "http"], 2, "invalid port for -w: 'http'"),
            (["-w", ""], 2, "invalid port for -w: ''"),
            (["-w"], 2, "option -w needs a value"),
            (["-Q"], 2, "unknown option '-Q'"),
            (["-X", "-w", str(taken.getsockname()[1])], 1, "ERROR cannot listen on HTTP port"),
        ]
        for args, code, expected in rows:
            with self.subTest(args=args):
                server = self.run_server(args)
                self.assertIsNotNone(server.wait_for(re.escape(expected)), server.lines)
                self.assertEqual(server.proc.wait(timeout=WAIT), code)

    def test_survives_closed_console(self):
        # The control panel may end first; the server carries on and still shuts down.
        server = self.run_server(["-D", "-X", "-w", "0"])
        (port,) = server.start_up()
        server.proc.stdout.close()
        resp, _ = get(port, "/")
        self.assertEqual(resp.status, 200)
        resp, _ = get(port, "/Control_Panel/manage_shutdown", "admin", "demo")
        self.assertEqual(resp.status, 200)
        self.assertEqual(server.proc.wait(timeout=WAIT), 0)


if __name__ == "__main__":
    unittest.main()
