#!/usr/bin/env python3
"""Runs the agent beside its peers and prints one table of what each costs.

Started by bench/compare_peers.sh inside a network namespace that has loopback only. In
each run every program starts at the same moment and does the same job once a second:
the agent (system collector only) and collectd twice (write_http; the full set-up with the
agent's service checks, and a plain host job) post to a local backend that answers 200
with a body; node_exporter is scraped and zabbix_agentd is polled once a second, as their
servers would. The figures of each program are the medians of the runs. A traced run after
each run (--split-runs) splits the agent's own CPU between starting its child programs and
the rest (see RunnerSplit).
"""
import argparse
import bisect
import http.client
import http.server
import os
import select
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
COLLECTD_PLAIN_PLUGINS = [p for p in COLLECTD_PLUGINS if p != "processes"]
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


def collectd_program(name, work, backend, interval, plain=False):
    """collectd posting to the backend. The full set-up reads the host and checks the agent's
    service names (processes plugin), posting every 4 KiB (write_http's default buffer); the
    plain one is a host job alone: no process checks, and write_http keeps a whole interval in
    its buffer and posts it once a second, counters as rates."""
    path = f"/{name}"
    plugin_names = COLLECTD_PLAIN_PLUGINS if plain else COLLECTD_PLUGINS
    plugins = "".join(f"LoadPlugin {p}\n" for p in plugin_names)
    if plain:
        plugins += f"<LoadPlugin write_http>\n  FlushInterval {interval}\n</LoadPlugin>\n"
        processes = ""
        node_options = "    StoreRates true\n    BufferSize 65536\n"
    else:
        plugins += "LoadPlugin write_http\n"
        processes = "<Plugin processes>\n" + "".join(f'  Process "{s}"\n' for s in SERVICES) + "</Plugin>\n"
        node_options = ""
    config = write(os.path.join(work, f"{name}.conf"), f"""\
Hostname "bench"
FQDNLookup false
BaseDir "{work}/{name}"
PIDFile "{work}/{name}.pid"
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
{processes}<Plugin write_http>
  <Node "bench">
    URL "http://127.0.0.1:{backend.port}{path}"
    Format "JSON"
{node_options}  </Node>
</Plugin>
""")
    os.makedirs(os.path.join(work, name), exist_ok=True)

    def cycles(t0, t1):
        return round((t1 - t0) / interval)  # one read of every plugin per interval

    def first():
        arrivals = backend.arrivals(path)
        return arrivals[0] if arrivals else None

    files = [COLLECTD] + [f"/usr/lib/collectd/{p}.so" for p in plugin_names + ["write_http"]]
    return Program(name, [COLLECTD, "-f", "-C", config], files, cycles, first,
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


# --- where the agent's own CPU goes ------------------------------------------------------

PERF = "/usr/bin/perf"
TRACEFS = "/sys/kernel/tracing"
PROBE_GROUP = "moxbench"
RUNNER_SYMBOL = "_ZN10moxtrellan7support11run_program"  # the process runner, mangled name's prefix


class RunnerSplit:
    """Splits each agent's own CPU between its process runner (one call per child program:
    pipes, posix_spawn, waiting, reading the output) and the rest, exactly: the scheduler
    reports every piece of CPU time it charges to a thread (sched:sched_stat_runtime, each
    piece one stretch on the CPU that ends at the event), and uprobes on entry to and return
    from the runner mark when each thread is inside it. A piece that straddles a mark is split
    by time. The time the scheduler charges to the agent for switching to and from its
    children counts where it falls, as in /proc/<pid>/task/*/schedstat. Recorded with perf on
    every CPU, filtered to the agent's threads in the kernel; no sampling."""

    def __init__(self, programs, work):
        self.work = work
        self.binaries = {}  # program name -> (entry event, return event)
        self.perf = None
        subprocess.run([PERF, "probe", "-q", "-d", f"{PROBE_GROUP}:*"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for p in programs:
            symbol = runner_symbol(p.argv[0])
            if symbol is None:
                print(f"compare_peers: no process runner symbol in {p.argv[0]}; no split for {p.name}",
                      file=sys.stderr)
                continue
            tag = p.name.replace("-", "_")
            for event, suffix in ((f"{tag}_in", ""), (f"{tag}_out", "%return")):
                subprocess.run([PERF, "probe", "-q", "--no-demangle", "-x", p.argv[0], "-a",
                                f"{PROBE_GROUP}:{event}={symbol}{suffix}"], check=True)
            events = probe_events()
            self.binaries[p.name] = (f"{PROBE_GROUP}:{tag}_in", events[f"{tag}_out"])

    def start(self, programs):
        """Starts perf with its events off; the first command waits until it is ready."""
        self.tids = {p.name: [int(t) for t in os.listdir(f"/proc/{p.process.pid}/task")]
                     for p in programs if p.name in self.binaries}
        if not self.tids:
            return
        all_tids = [t for tids in self.tids.values() for t in tids]
        ctl, ack = os.path.join(self.work, "perf.ctl"), os.path.join(self.work, "perf.ack")
        os.mkfifo(ctl)
        os.mkfifo(ack)
        self.data = os.path.join(self.work, "perf.data")
        argv = [PERF, "record", "-q", "-a", "-D", "-1", f"--control=fifo:{ctl},{ack}", "-o", self.data,
                "-e", "sched:sched_stat_runtime", "--filter", " || ".join(f"pid == {t}" for t in all_tids)]
        for entry, ret in self.binaries.values():
            argv += ["-e", entry, "-e", ret]
        with open(self.data + ".log", "wb") as log:
            self.perf = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=log)
        self.ctl = os.open(ctl, os.O_RDWR)
        self.ack = os.open(ack, os.O_RDWR)

    def command(self, word):
        if self.perf is None:
            return
        os.write(self.ctl, word.encode() + b"\n")
        deadline = time.monotonic() + 30
        reply = b""
        while b"\n" not in reply and time.monotonic() < deadline:  # "ack\n" and a NUL
            ready, _, _ = select.select([self.ack], [], [], 1.0)
            if ready:
                reply += os.read(self.ack, 64)
            elif self.perf.poll() is not None:
                raise SystemExit(f"compare_peers: perf ended early; see {self.data}.log")
        if not reply.startswith(b"ack"):
            raise SystemExit(f"compare_peers: perf did not answer {word!r}")

    def finish(self):
        """Stops perf; returns per program (CPU in the runner, all CPU, runner calls), seconds."""
        if self.perf is None:
            return {}
        self.perf.send_signal(signal.SIGINT)
        self.perf.wait(timeout=120)
        os.close(self.ctl)
        os.close(self.ack)
        script = subprocess.run([PERF, "script", "-i", self.data, "-F", "tid,time,event,trace"],
                                capture_output=True, text=True, check=True).stdout
        owner = {t: name for name, tids in self.tids.items() for t in tids}
        pieces = {t: [] for t in owner}   # (end, seconds on the CPU)
        marks = {t: [] for t in owner}    # (time, True on entry / False on return)
        event_of = {}
        for entry, ret in self.binaries.values():
            event_of[entry.split(":")[1]] = True
            event_of[ret.split(":")[1]] = False
        for line in script.splitlines():
            fields = line.split()
            if len(fields) < 3:
                continue
            tid, at, event = int(fields[0]), float(fields[1].rstrip(":")), fields[2].rstrip(":").split(":")[-1]
            if event == "sched_stat_runtime":
                # The thread charged, which is not always the one running the event (a read of
                # its schedstat from another CPU brings its account up to date too).
                charged = int(line.rsplit("pid=", 1)[1].split()[0])
                if charged in owner:
                    pieces[charged].append((at, int(line.rsplit("runtime=", 1)[1].split()[0]) / 1e9))
            elif event in event_of and tid in owner:
                marks[tid].append((at, event_of[event]))
        out = {name: [0.0, 0.0, 0] for name in self.tids}
        for tid, name in owner.items():
            inside = runner_spans(marks[tid])
            out[name][2] += len(inside)
            for end, seconds in pieces[tid]:
                out[name][1] += seconds
                out[name][0] += seconds * overlap(inside, end - seconds, end) / seconds if seconds > 0 else 0.0
        return {name: tuple(v) for name, v in out.items()}

    def close(self):
        if self.perf is not None and self.perf.poll() is None:
            self.perf.kill()
            self.perf.wait()
        subprocess.run([PERF, "probe", "-q", "-d", f"{PROBE_GROUP}:*"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def runner_symbol(binary):
    text = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True).stdout
    for line in text.splitlines():
        name = line.split()[-1]
        if name.startswith(RUNNER_SYMBOL) and "." not in name:
            return name
    return None


def probe_events():
    """Event names of this group as the kernel knows them (a return probe may get a suffix)."""
    names = {}
    with open(os.path.join(TRACEFS, "uprobe_events")) as f:
        for line in f:
            group, _, event = line.split()[0].partition(":")[2].partition("/")
            if group == PROBE_GROUP:
                names[event.removesuffix("__return")] = f"{PROBE_GROUP}:{event}"
    return names


def runner_spans(marks):
    """(entry, return) pairs from the marks of one thread."""
    spans = []
    entered = None
    for at, is_entry in sorted(marks):
        if is_entry:
            entered = at
        elif entered is not None:
            spans.append((entered, at))
            entered = None
    return spans


def overlap(spans, t0, t1):
    """Time of [t0, t1] inside the spans (sorted, apart)."""
    total = 0.0
    i = bisect.bisect_right(spans, (t0, t0))
    if i > 0:
        i -= 1
    while i < len(spans) and spans[i][0] < t1:
        a, b = spans[i]
        total += max(0.0, min(b, t1) - max(a, t0))
        i += 1
    return total


def split_available():
    if not os.access(PERF, os.X_OK):
        return "perf is not installed"
    if not os.path.exists(os.path.join(TRACEFS, "uprobe_events")):
        # "ip netns exec" mounted a /sys of its own; tracefs goes into this mount namespace only.
        subprocess.run(["mount", "-t", "tracefs", "tracefs", TRACEFS], stderr=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(TRACEFS, "uprobe_events")):
        return "the kernel has no uprobes (tracefs)"
    return None


# --- one run --------------------------------------------------------------------------

def quiet_environment():
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["LC_ALL"] = "C"
    return env


def one_run(args, peers, split=False):
    """One run of every program. With `split` it also traces where the agents' own CPU goes
    (RunnerSplit); the table takes nothing else from such a run."""
    work = tempfile.mkdtemp(prefix="compare-peers-")
    backend = Backend()
    pullers = {}
    programs = [agent_program("agent", args.agent, work, backend, 1)]
    if args.baseline:
        programs.append(agent_program("baseline", args.baseline, work, backend, 1))
    if "node_exporter" in peers:
        programs.append(node_exporter_program(work, pullers))
    if "collectd" in peers:
        programs.append(collectd_program("collectd", work, backend, 1))
        programs.append(collectd_program("collectd-plain", work, backend, 1, plain=True))
    if "zabbix_agentd" in peers:
        programs.append(zabbix_program(work, pullers))

    agents = [p for p in programs if p.name in ("agent", "baseline")]
    tracer = RunnerSplit(agents, work) if split else None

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

    try:
        if tracer:
            at(max(0.0, args.warmup - 5))  # perf on every CPU takes a few seconds to be ready
            tracer.start(agents)
        at(args.warmup)
        before = cpu_snapshot()
        if tracer:
            tracer.command("enable")
        at(args.memory_at)
        memory = {p.name: memory_kib(program_pids(p.process.pid)) for p in programs}
        at(args.warmup + args.window)
        if tracer:
            tracer.command("disable")
        after = cpu_snapshot()
        traced = tracer.finish() if tracer else {}
    finally:
        if tracer:
            tracer.close()
        stop_programs(programs)
        for puller in pullers.values():
            puller.close()
        backend_connections = {p.name: p.connections() if p.connections else None for p in programs}
        backend.close()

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
            "connections": backend_connections[p.name],
            "cycles": cycles,
        }
        if p.name in traced:
            runner, total, calls = traced[p.name]
            figures[p.name]["traced"] = {"runner": runner, "total": total, "calls": calls, "cycles": cycles,
                                         "schedstat": own1 - own0}
    shutil.rmtree(work, ignore_errors=True)
    return figures


def stop_programs(programs):
    """Ends every program with its process group (zabbix_agentd's workers too), so that the
    next run finds the listening ports free."""
    started = [p for p in programs if p.process is not None]
    for p in started:
        signal_group(p.process.pid, signal.SIGTERM)
    deadline = time.monotonic() + 10
    for p in started:
        while (p.process.poll() is None or group_alive(p.process.pid)) and time.monotonic() < deadline:
            time.sleep(0.05)
        if p.process.poll() is None or group_alive(p.process.pid):
            signal_group(p.process.pid, signal.SIGKILL)
            p.process.wait()


def signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


# --- the table ------------------------------------------------------------------------

ROWS = [
    ("cpu_own", "CPU per cycle, own (ms)", "{:.2f}"),
    ("cpu_runner", "CPU per cycle, own: starting child programs (ms)", "{:.2f}"),
    ("cpu_rest", "CPU per cycle, own: the rest (ms)", "{:.2f}"),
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


def runner_split(runs, split_runs, names):
    """The agents' own CPU split between the process runner and the rest: each traced run's
    share of the runner, applied to the own CPU of the run just before it; medians of the
    pairs, so that the two parts need not add up to the median of all runs exactly."""
    values = {"cpu_runner": {}, "cpu_rest": {}}
    notes = []
    for n in names:
        pairs = [(r[n]["cpu_own"], s[n]["traced"]) for r, s in zip(runs, split_runs)
                 if "traced" in s.get(n, {}) and r[n]["cpu_own"] is not None and s[n]["traced"]["total"] > 0]
        if not pairs:
            continue
        shares = [t["runner"] / t["total"] for _, t in pairs]
        values["cpu_runner"][n] = median([own * share for (own, _), share in zip(pairs, shares)])
        values["cpu_rest"][n] = median([own * (1 - share) for (own, _), share in zip(pairs, shares)])
        traced = [t for _, t in pairs if t["cycles"]]
        calls = median([t["calls"] / t["cycles"] for t in traced])
        per_cycle = median([t["total"] / t["cycles"] * 1000 for t in traced])
        seen = median([t["total"] / t["schedstat"] for t in traced if t["schedstat"] > 0])
        notes.append(f"{n}: {median(shares):.1%} of its own CPU in the process runner "
                     f"({', '.join(f'{x:.1%}' for x in shares)}), {calls:.1f} runner calls per cycle; "
                     f"the traced runs: own CPU {per_cycle:.2f} ms per cycle, of which the trace saw {seen:.1%} "
                     f"(medians of {len(pairs)})")
    return values, notes


def print_table(runs, names, memory_at, derived):
    agent = "agent"
    peers = [n for n in names if n != agent]
    header = ["figure", agent]
    for n in peers:
        header += [n, f"{agent}/{n}" if n != "baseline" else "agent/baseline"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for key, label, form in ROWS:
        if key in derived:
            values = {n: derived[key].get(n) for n in names}
        else:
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
    parser.add_argument("--split-runs", type=int,
                        help="how many of the runs are each followed by one that traces where the agent's "
                             "own CPU goes (perf, uprobes); default: all, 0: none")
    args = parser.parse_args()

    peers = [name for name, exe in (("node_exporter", NODE_EXPORTER), ("collectd", COLLECTD),
                                    ("zabbix_agentd", ZABBIX_AGENTD)) if os.access(exe, os.X_OK)]
    traced = args.runs if args.split_runs is None else min(args.split_runs, args.runs)
    if traced > 0:
        missing = split_available()
        if missing:
            print(f"compare_peers: no split of the agent's own CPU: {missing}", file=sys.stderr)
            traced = 0
    # A traced run right after each run of the table, so that both see the same load.
    runs, split_runs = [], []
    for i in range(args.runs):
        runs.append(one_run(args, peers))
        print(f"run {i + 1} of {args.runs} done", file=sys.stderr, flush=True)
        if i < traced:
            split_runs.append(one_run(args, peers, split=True))
            print(f"traced run {i + 1} of {traced} done", file=sys.stderr, flush=True)
    names = list(runs[0].keys())
    derived, notes = runner_split(runs, split_runs, names)
    print_table(runs, names, args.memory_at, derived)
    if notes:
        print()
        for note in notes:
            print(note)


if __name__ == "__main__":
    main()
