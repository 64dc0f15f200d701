#!/usr/bin/env python3
"""Runs the agent beside its peers and prints one table of what each costs.

Started by bench/compare_peers.sh inside a network namespace that has loopback only. In
each run every program starts at the same moment and does the same job once a second:
the agent (system collector only) and collectd (write_http) post to a local backend that
answers 200 with a body; node_exporter is scraped and zabbix_agentd is polled once a
second, as their servers would. The figures of each program are the medians of the runs.
"""
import argparse
import http.client
import http.server
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
BACKEND_BODY = b'{"status":"ok"}'
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
COLLECTD = "/usr/sbin/collectd"
ZABBIX_AGENTD = "/usr/sbin/zabbix_agentd"
NODE_EXPORTER_PORT = 9100
ZABBIX_PORT = 10050

# The job of the agent's system collector, in each peer's terms.
NODE_EXPORTER_COLLECTORS = ["cpu", "loadavg", "meminfo", "filesystem", "diskstats", "netdev", "netclass",
                            "stat", "uname", "os", "processes"]
COLLECTD_PLUGINS = ["cpu", "load", "memory", "swap", "df", "disk", "interface", "processes", "uptime"]
SERVICES = ["nginx", "mysqld", "postgres", "redis-server", "dockerd", "crowdsec", "php-fpm"]


def zabbix_items():
    items = ["system.cpu.util[,,avg1]", "system.cpu.load[all,avg1]", "system.cpu.load[all,avg5]",
             "system.cpu.load[all,avg15]", "vm.memory.size[total]", "vm.memory.size[available]",
             "system.swap.size[,total]", "system.swap.size[,free]", "vfs.fs.get", "vfs.dev.read[,operations]",
             "vfs.dev.write[,operations]", "net.if.in[lo]", "net.if.out[lo]", "system.uptime", "system.uname",
             "proc.num[]"]
    items += [f"system.cpu.util[{cpu},,avg1]" for cpu in range(os.cpu_count() or 1)]
    items += [f"proc.num[{name}]" for name in SERVICES]
    return items


# --- the local backend ---------------------------------------------------------------

class Backend:
    """Answers every request 200 {"status":"ok"} and notes when each one came, by path."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []     # (monotonic time, path)
        self.connections = {}  # first path of a connection -> number of connections
        backend = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            first_path = None

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                now = time.monotonic()
                with backend.lock:
                    backend.requests.append((now, self.path))
                    if self.first_path is None:
                        self.first_path = self.path
                        backend.connections[self.path] = backend.connections.get(self.path, 0) + 1
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(BACKEND_BODY)))
                self.end_headers()
                self.wfile.write(BACKEND_BODY)

            do_GET = do_POST

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a client that drops its connection is no news here

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def arrivals(self, path):
        with self.lock:
            return [t for t, p in self.requests if p == path]

    def connections_of(self, path):
        with self.lock:
            return self.connections.get(path, 0)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- pullers for the peers that are asked -------------------------------------------

class Puller:
    """Asks once a second from the first answer on (every 20 ms before it); notes each answer."""

    def __init__(self, ask):
        self.ask = ask
        self.answers = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stop.is_set():
            try:
                ok = self.ask()
            except OSError:
                ok = False
            if ok:
                self.answers.append(time.monotonic())
                break
            self.stop.wait(0.02)
        next_at = time.monotonic() + 1.0
        while not self.stop.wait(max(0.0, next_at - time.monotonic())):
            next_at += 1.0
            try:
                if self.ask():
                    self.answers.append(time.monotonic())
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join(timeout=5)


class Scraper:
    """GET /metrics over one kept-alive connection, as Prometheus does."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def __call__(self):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            self.conn.request("GET", "/metrics")
            response = self.conn.getresponse()
            body = response.read()
            return response.status == 200 and len(body) > 0
        except (OSError, http.client.HTTPException):
            self.conn.close()
            self.conn = None
            return False


def zabbix_get(port, key):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        data = key.encode()
        s.sendall(b"ZBXD\x01" + struct.pack("<Q", len(data)) + data)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    if not reply.startswith(b"ZBXD\x01") or len(reply) < 13:
        return None
    return reply[13:]


class ZabbixPoller:
    """One passive check per item, the way a Zabbix server polls an agent."""

    def __init__(self, port):
        self.port = port
        self.items = zabbix_items()

    def __call__(self):
        answered = 0
        for key in self.items:
            value = zabbix_get(self.port, key)
            if value is not None and not value.startswith(b"ZBX_NOTSUPPORTED"):
                answered += 1
        return answered > 0


# --- reading /proc --------------------------------------------------------------------

def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def program_pids(pid):
    """The process and those of its descendants that run the same program (forked workers)."""
    exe = exe_of(pid)
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = int(stat_fields(entry)[1])
            except (OSError, ValueError, IndexError):
                pass
    out = [pid]
    frontier = [pid]
    while frontier:
        parent = frontier.pop()
        for child, ppid in parents.items():
            if ppid == parent and exe_of(child) == exe:
                out.append(child)
                frontier.append(child)
    return out


def own_cpu_seconds(pids):
    """CPU time of every thread of the processes, in seconds (ns precision where the kernel has it)."""
    total = 0.0
    for pid in pids:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0]) / 1e9
        except OSError:
            try:
                fields = stat_fields(pid)
                total += (int(fields[11]) + int(fields[12])) / CLK_TCK
            except OSError:
                pass
    return total


def children_cpu_seconds(pid):
    """CPU time of the ended child programs that the process has waited for."""
    fields = stat_fields(pid)
    return (int(fields[13]) + int(fields[14])) / CLK_TCK


def memory_kib(pids):
    rss = anon = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    if key == "VmRSS":
                        rss += int(value.split()[0])
                    elif key == "RssAnon":
                        anon += int(value.split()[0])
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, anon, pss


# --- the programs ---------------------------------------------------------------------

class Program:
    """One program under measurement: how to start it and how its cycles are counted."""

    def __init__(self, name, argv, size_files, cycles, first_document, connections=None):
        self.name = name
        self.argv = argv
        self.size_files = size_files
        self.cycles = cycles                  # (t0, t1) -> cycles completed in that window
        self.first_document = first_document  # () -> monotonic time of the first document or None
        self.connections = connections        # () -> TCP connections to the backend, or None
        self.process = None
        self.started = None


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def agent_program(name, binary, work, backend, interval):
    path = f"/{name}/metrics"
    config = write(os.path.join(work, f"{name}.toml"), f"""\
backend_url = "http://127.0.0.1:{backend.port}{path}"
api_key = "bench"
interval_seconds = {interval}

[remote_actions]
enabled = false
""")
    stripped = os.path.join(work, f"{name}.stripped")
    subprocess.run(["strip", "-o", stripped, binary], check=True)

    def cycles(t0, t1):
        return sum(1 for t in backend.arrivals(path) if t0 <= t < t1)

    def first():
        arrivals = backend.arrivals(path)
        return arrivals[0] if arrivals else None

    return Program(name, [binary, config], [stripped], cycles, first, lambda: backend.connections_of(path))


def node_exporter_program(work, pullers):
    argv = [NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{NODE_EXPORTER_PORT}", "--collector.disable-defaults",
            "--log.level=warn"]
    argv += [f"--collector.{c}" for c in NODE_EXPORTER_COLLECTORS]
    argv += [f"--collector.filesystem.mount-points-exclude=^/(dev|proc|run|sys)($|/)"]
    return Program("node_exporter", argv, [NODE_EXPORTER], pulled_cycles(pullers, "node_exporter"),
                   pulled_first(pullers, "node_exporter"))


def collectd_program(work, backend, interval):
    path = "/collectd"
    plugins = "".join(f"LoadPlugin {p}\n" for p in COLLECTD_PLUGINS + ["write_http"])
    processes = "".join(f'  Process "{s}"\n' for s in SERVICES)
    config = write(os.path.join(work, "collectd.conf"), f"""\
Hostname "bench"
FQDNLookup false
BaseDir "{work}/collectd"
PIDFile "{work}/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
Interval {interval}
{plugins}
<Plugin cpu>
  ReportByCpu true
  ValuesPercentage true
</Plugin>
<Plugin df>
  FSType "tmpfs"
  FSType "devtmpfs"
  FSType "overlay"
  IgnoreSelected true
</Plugin>
<Plugin processes>
{processes}</Plugin>
<Plugin write_http>
  <Node "bench">
    URL "http://127.0.0.1:{backend.port}{path}"
    Format "JSON"
  </Node>
</Plugin>
""")
    os.makedirs(os.path.join(work, "collectd"), exist_ok=True)

    def cycles(t0, t1):
        return round((t1 - t0) / interval)  # one read of every plugin per interval

    def first():
        arrivals = backend.arrivals(path)
        return arrivals[0] if arrivals else None

    files = [COLLECTD] + [f"/usr/lib/collectd/{p}.so" for p in COLLECTD_PLUGINS + ["write_http"]]
    return Program("collectd", [COLLECTD, "-f", "-C", config], files, cycles, first,
                   lambda: backend.connections_of(path))


def zabbix_program(work, pullers):
    config = write(os.path.join(work, "zabbix_agentd.conf"), f"""\
LogType=file
LogFile={work}/zabbix_agentd.log
PidFile={work}/zabbix_agentd.pid
Server=127.0.0.1
ListenIP=127.0.0.1
ListenPort={ZABBIX_PORT}
ServerActive=
Hostname=bench
AllowRoot=1
""")
    return Program("zabbix_agentd", [ZABBIX_AGENTD, "-f", "-c", config], [ZABBIX_AGENTD],
                   pulled_cycles(pullers, "zabbix_agentd"), pulled_first(pullers, "zabbix_agentd"))


def pulled_cycles(pullers, name):
    return lambda t0, t1: sum(1 for t in pullers[name].answers if t0 <= t < t1)


def pulled_first(pullers, name):
    return lambda: pullers[name].answers[0] if pullers.get(name) and pullers[name].answers else None


# --- one run --------------------------------------------------------------------------

def quiet_environment():
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["LC_ALL"] = "C"
    return env


def one_run(args, peers):
    work = tempfile.mkdtemp(prefix="compare-peers-")
    backend = Backend()
    pullers = {}
    programs = [agent_program("agent", args.agent, work, backend, 1)]
    if args.baseline:
        programs.append(agent_program("baseline", args.baseline, work, backend, 1))
    if "node_exporter" in peers:
        programs.append(node_exporter_program(work, pullers))
    if "collectd" in peers:
        programs.append(collectd_program(work, backend, 1))
    if "zabbix_agentd" in peers:
        programs.append(zabbix_program(work, pullers))

    env = quiet_environment()
    t_start = time.monotonic()
    for p in programs:
        p.started = time.monotonic()
        log = open(os.path.join(work, f"{p.name}.log"), "wb")
        p.process = subprocess.Popen(p.argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                     start_new_session=True)
        log.close()
    if "node_exporter" in peers:
        pullers["node_exporter"] = Puller(Scraper(NODE_EXPORTER_PORT))
    if "zabbix_agentd" in peers:
        pullers["zabbix_agentd"] = Puller(ZabbixPoller(ZABBIX_PORT))

    def at(seconds):
        time.sleep(max(0.0, t_start + seconds - time.monotonic()))

    def cpu_snapshot():
        out = {}
        for p in programs:
            if p.process.poll() is not None:
                raise SystemExit(f"compare_peers: {p.name} ended early; see {work}/{p.name}.log")
            pids = program_pids(p.process.pid)
            out[p.name] = (time.monotonic(), own_cpu_seconds(pids), children_cpu_seconds(p.process.pid))
        return out

    at(args.warmup)
    before = cpu_snapshot()
    at(args.memory_at)
    memory = {p.name: memory_kib(program_pids(p.process.pid)) for p in programs}
    at(args.warmup + args.window)
    after = cpu_snapshot()

    figures = {}
    for p in programs:
        t0, own0, children0 = before[p.name]
        t1, own1, children1 = after[p.name]
        cycles = p.cycles(t0, t1)
        first = p.first_document()
        rss, anon, pss = memory[p.name]
        figures[p.name] = {
            "cpu_own": (own1 - own0) / cycles * 1000 if cycles else None,
            "cpu_children": (children1 - children0) / cycles * 1000 if cycles else None,
            "rss": rss / 1024,
            "anon": anon / 1024,
            "pss": pss / 1024,
            "first": (first - p.started) * 1000 if first is not None else None,
            "size": sum(os.path.getsize(f) for f in p.size_files) / 2**20,
            "connections": p.connections() if p.connections else None,
            "cycles": cycles,
        }

    for p in programs:
        os.killpg(p.process.pid, signal.SIGTERM)
    for p in programs:
        try:
            p.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.process.pid, signal.SIGKILL)
            p.process.wait()
    for puller in pullers.values():
        puller.close()
    backend.close()
    shutil.rmtree(work, ignore_errors=True)
    return figures


# --- the table ------------------------------------------------------------------------

ROWS = [
    ("cpu_own", "CPU per cycle, own (ms)", "{:.2f}"),
    ("cpu_children", "CPU per cycle, child programs (ms)", "{:.2f}"),
    ("rss", "RSS at {t:g} s (MiB)", "{:.1f}"),
    ("anon", "RssAnon at {t:g} s (MiB)", "{:.2f}"),
    ("pss", "PSS at {t:g} s (MiB)", "{:.1f}"),
    ("first", "start to first document (ms)", "{:.0f}"),
    ("size", "binary size (MiB)", "{:.2f}"),
    ("connections", "TCP connections to the backend", "{:.0f}"),
    ("cycles", "cycles measured", "{:.0f}"),
]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def print_table(runs, names, memory_at):
    agent = "agent"
    peers = [n for n in names if n != agent]
    header = ["figure", agent]
    for n in peers:
        header += [n, f"{agent}/{n}" if n != "baseline" else "agent/baseline"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for key, label, form in ROWS:
        values = {n: median([r[n][key] for r in runs]) for n in names}
        line = [label.format(t=memory_at), form.format(values[agent]) if values[agent] is not None else "-"]
        for n in peers:
            v = values[n]
            line.append(form.format(v) if v is not None else "-")
            a = values[agent]
            line.append(f"{a / v:.2f}" if a is not None and v and key != "cycles" else "-")
        print("| " + " | ".join(line) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("agent")
    parser.add_argument("--baseline", help="an earlier agent binary, run beside the others")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--warmup", type=float, default=10.0, help="seconds before the CPU window opens")
    parser.add_argument("--window", type=float, default=30.0, help="seconds of the CPU window")
    parser.add_argument("--memory-at", type=float, default=30.0, help="when memory is read, in seconds")
    args = parser.parse_args()

    peers = [name for name, exe in (("node_exporter", NODE_EXPORTER), ("collectd", COLLECTD),
                                    ("zabbix_agentd", ZABBIX_AGENTD)) if os.access(exe, os.X_OK)]
    runs = []
    for i in range(args.runs):
        runs.append(one_run(args, peers))
        print(f"run {i + 1} of {args.runs} done", file=sys.stderr, flush=True)
    names = list(runs[0].keys())
    print_table(runs, names, args.memory_at)


if __name__ == "__main__":
    main()
