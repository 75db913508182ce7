"""The demo application on a real lumo, for the browser tests.

Two databases are cloned from the test template of the PostgreSQL peer (LUMO_TEST_PG,
LUMO_TEST_PG_TEMPLATE): the repository, which holds the demo pages, and the staff
directory, filled from repository/demo_data. lumo runs from a temporary folder with
its own config.json on a free loopback port and serves the project's web/ folder.

Run alone (python3 demo_server.py LUMO_BINARY) it keeps the server up until Ctrl-C,
which is handy when working on the front-end.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]


class PeerMissing(Exception):
    """The PostgreSQL peer is not configured."""


def conninfo_params(conninfo):
    """The key=value pairs of a libpq connection text (values may be single-quoted)."""
    params = {}
    for m in re.finditer(r"(\w+)\s*=\s*('((?:\\.|[^'])*)'|\S+)", conninfo):
        value = m.group(3) if m.group(3) is not None else m.group(2)
        params[m.group(1)] = value.replace("\\'", "'").replace("\\\\", "\\")
    return params


def conninfo_text(params):
    return " ".join("%s='%s'" % (k, v.replace("\\", "\\\\").replace("'", "\\'")) for k, v in params.items())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def psql(conninfo, *args):
    env = dict(os.environ, PGOPTIONS="--client-min-messages=warning")
    subprocess.run(["psql", conninfo, "-X", "-q", "-v", "ON_ERROR_STOP=1", *args], check=True,
                   stdout=subprocess.DEVNULL, env=env)


class DemoServer:
    def __init__(self, lumo_binary):
        admin = os.environ.get("LUMO_TEST_PG", "")
        if not admin:
            raise PeerMissing("LUMO_TEST_PG is not set: the PostgreSQL peer is needed")
        self.admin = admin
        self.template = os.environ.get("LUMO_TEST_PG_TEMPLATE", "lumo_template")
        self.lumo_binary = lumo_binary
        self.databases = []
        self.process = None
        self.folder = None
        self.port = None

    def _database(self, name):
        psql(self.admin, "-c", 'create database "%s" template "%s"' % (name, self.template))
        self.databases.append(name)
        params = conninfo_params(self.admin)
        params["dbname"] = name
        return params

    def start(self):
        try:
            tag = "%d_%d" % (os.getpid(), int(time.time() * 1000) % 1000000)
            repo = self._database("lumo_b_repo_" + tag)
            data = self._database("lumo_b_demo_" + tag)
            self.data_params = data
            for f in sorted((SOURCE_DIR / "repository" / "demo_data").glob("*.sql")):
                psql(conninfo_text(data), "-1", "-f", str(f))
            self.folder = Path(tempfile.mkdtemp(prefix="lumo-browser-"))
            self.port = free_port()

            def db(p):
                return ('"host":"%s","port":"%s","login":"%s","password":"%s","dbName":"%s","minCons":1,"maxCons":4'
                        % (p.get("host", "127.0.0.1"), p.get("port", "5432"), p.get("user", ""),
                           p.get("password", ""), p["dbname"]))

            (self.folder / "config.json").write_text(
                '{"app":{"address":"127.0.0.1","port":"%d","webFolder":"%s"},'
                '"datasources":[{"name":"demo","dbType":"postgresql",%s}],"KVEL":{%s}}'
                % (self.port, SOURCE_DIR / "web", db(data), db(repo)))
            self.log = open(self.folder / "lumo.log", "wb")
            self.process = subprocess.Popen([self.lumo_binary], cwd=self.folder, stdout=self.log,
                                            stderr=subprocess.STDOUT)
            self._wait_until_up()
        except BaseException:
            self.stop()
            raise
        return self

    def _wait_until_up(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("lumo ended at start-up:\n" + self.log_text())
            try:
                urllib.request.urlopen(self.url("/"), timeout=2).read()
                return
            except urllib.error.HTTPError:
                return  # it answers
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("lumo did not answer within 60 s:\n" + self.log_text())

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log_text(self):
        try:
            return (self.folder / "lumo.log").read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        for name in reversed(self.databases):
            try:
                psql(self.admin, "-c", 'drop database if exists "%s" with (force)' % name)
            except subprocess.CalledProcessError as e:
                print("could not drop %s: %s" % (name, e), file=sys.stderr)
        self.databases = []
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None


if __name__ == "__main__":
    server = DemoServer(sys.argv[1]).start()
    # Blocked (after lumo started, which must not inherit the mask), so that the
    # signals wait here instead of ending Python before it cleans up.
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT, signal.SIGTERM])
    print("demo at", server.url("/"), flush=True)
    try:
        signal.sigwait([signal.SIGINT, signal.SIGTERM])
    finally:
        server.stop()
