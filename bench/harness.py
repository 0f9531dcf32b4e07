"""What the fleet and cluster benchmarks share: loopback ports, waiting for a
condition, the build of their targets, an etcd of their own or the one of
scripts/test-servers, and build/action instances in storage mode 0 that
register under one etcd key. Imported by bench/*/run (each puts bench/ on
sys.path first).
"""
import os
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def wait_until(what, check, limit=20.0, step=0.01, who="bench"):
    """Polls check() every `step` seconds; ends the run when it stays false."""
    end = time.time() + limit
    while time.time() < end:
        if check():
            return
        time.sleep(step)
    sys.exit(f"{who}: {what} did not happen within {limit:.0f} s")


def build(*targets):
    """Installs what only the benchmarks use (scripts/bootstrap --bench), configures
    the build directory and builds `targets` (the run's own)."""
    subprocess.run([os.path.join(ROOT, "scripts", "bootstrap"), "--bench"], check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD, "-j2", *targets], check=True, stdout=subprocess.DEVNULL)


class Etcd:
    """The records under `key` in the etcd at `endpoint`."""

    def __init__(self, endpoint, key):
        self.endpoint, self.prefix = endpoint, key + "/"

    def addresses(self):
        out = subprocess.run(["etcdctl", f"--endpoints={self.endpoint}", "get", "--prefix",
                              self.prefix, "--print-value-only"],
                             capture_output=True, text=True, env={**os.environ, "ETCDCTL_API": "3"})
        return {line for line in out.stdout.splitlines() if line}


def start_etcd(work):
    """A single-member etcd with its data in `work`; returns (process, endpoint)."""
    port, peer = free_port(), free_port()
    proc = subprocess.Popen(
        ["etcd", "--name", "bench", "--data-dir", os.path.join(work, "etcd"),
         "--listen-client-urls", f"http://127.0.0.1:{port}",
         "--advertise-client-urls", f"http://127.0.0.1:{port}",
         "--listen-peer-urls", f"http://127.0.0.1:{peer}",
         "--initial-advertise-peer-urls", f"http://127.0.0.1:{peer}",
         "--initial-cluster", f"bench=http://127.0.0.1:{peer}"],
        stdout=open(os.path.join(work, "etcd.log"), "w"), stderr=subprocess.STDOUT,
        start_new_session=True)
    wait_until("etcd listening", lambda: listening(port))
    return proc, f"127.0.0.1:{port}"


class Instance:
    """One build/action in storage mode 0 on a loopback port of its own.

    CpuThreshold 0: no load shedding. The shedder reads the CPU use of the
    whole machine, which here carries the load client, three instances, the
    database and etcd; it would refuse calls for load that is not the
    instance's own.
    """

    def __init__(self, name, work, db_dsn, etcd, key):
        self.name, self.port = name, free_port()
        self.address = f"127.0.0.1:{self.port}"
        self.config = os.path.join(work, f"{name}.yaml")
        self.log = os.path.join(work, f"{name}.log")
        with open(self.config, "w") as f:
            f.write(f"""Name: action.rpc
ListenOn: {self.address}
Log: {{Level: error}}
CpuThreshold: 0
Mysql: {{DataSource: "{db_dsn}"}}
CacheRedis: []
DatabaseStorageType: 0
Etcd: {{Hosts: ['{etcd}'], Key: '{key}'}}
ThirdPartServerInfo: {{AddUrl: 'http://127.0.0.1:1/a', QueryUrl: 'http://127.0.0.1:1/q', UpdateUrl: 'http://127.0.0.1:1/u', PostMethod: POST, GetMethod: GET, XSourceIp: 127.0.0.1, ContentType: application/json}}
ActionInfo: {{Level: info, AppName: a, ServiceName: s, LogType: t}}
""")
        self.proc = None

    def start(self):
        log = open(self.log, "a")
        self.proc = subprocess.Popen([os.path.join(BUILD, "action"), "-f", self.config],
                                     stdout=log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
