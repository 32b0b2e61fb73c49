#!/usr/bin/env python3
"""Harvest benchmark: runs the program's search run (headless and under an X server), the
floors of its stack and a peer downloader on the same loopback workloads, and prints
medians, ratios and targets.

    run_bench.py --bin BUILD/bench [--rounds N] [--quick] [--connections N]
                 [--host-connections N] [--searches N] [--workloads W1,W2,...]
                 [--displays offscreen,xvfb]

Exits 1 when a run did not harvest everything; the targets never decide the exit code."""
import argparse
import json
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

KEYS = "pictures"
MIB = 1024 * 1024
DISPLAYS = ("offscreen", "xvfb")
DISPLAY_LABEL = {"offscreen": "offscreen", "xvfb": "under Xvfb"}


class Workload:
    def __init__(self, name, pages, per_page, delay_ms=0, hosts=1, side=0, maximum=None, web=False, h2=False):
        self.name = name
        # The web profile's thumbnails over HTTP/2, from a front of their own.
        self.h2 = h2
        # Bing's pages and thumbnails over HTTPS, the results read by its profile's script.
        self.web = web
        self.pages = pages
        self.per_page = per_page
        self.delay_ms = delay_ms
        self.hosts = hosts  # thumbnail hosts the pictures are spread over
        self.side = side    # every thumbnail that square, or 0: varied small ones
        self.maximum = maximum

    def describe(self):
        if self.web:
            text = "%d Bing-style page%s of %d results over HTTPS, read by the profile's script" % (
                self.pages, "" if self.pages == 1 else "s", self.per_page)
            if self.h2:
                text += ", the thumbnails over HTTP/2 from one host"
            if self.delay_ms:
                text += "; %d ms before each thumbnail answer" % self.delay_ms
            return text
        text = "%d Yandex-style page%s of %d thumbnails with their links" % (
            self.pages, "" if self.pages == 1 else "s", self.per_page)
        if self.side:
            text += ", each %d x %d" % (self.side, self.side)
        if self.hosts > 1:
            text += ", over %d thumbnail hosts" % self.hosts
        if self.delay_ms:
            text += "; %d ms before each thumbnail answer" % self.delay_ms
        return text


def child_env(display=None, web=None):
    """The environment of a child; display is None (offscreen) or an X display name; web the
    service whose test authority the child trusts, as a user's system would."""
    env = dict(os.environ)
    if web is not None:
        env["HOME"] = web.tls_home
        env["SSL_CERT_FILE"] = os.path.join(web.tls_home, "ca.pem")
        env.pop("CURL_CA_BUNDLE", None)
        # Every shipped profile is compiled in: no system folder adds one.
        env["XDG_DATA_DIRS"] = os.path.join(web.tls_home, "share")
        env["XDG_CONFIG_HOME"] = os.path.join(web.tls_home, ".config")
        env["XDG_DATA_HOME"] = os.path.join(web.tls_home, ".local", "share")
    env["LC_ALL"] = "C.UTF-8"
    if display is None:
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu"
    else:
        # As a user runs it: an X server, Chromium left to choose its own rendering.
        env["QT_QPA_PLATFORM"] = "xcb"
        env["DISPLAY"] = display
        env.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)
        env.pop("WAYLAND_DISPLAY", None)
    # Chromium refuses its sandbox as root; only then is it switched off.
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


class Service:
    """The workload's fake search service, in a process of its own."""

    def __init__(self, binary, pages, per_page, links=-1, port=0, delay_ms=0, hosts=1, side=0, web_results=0,
                 extra=()):
        cmd = [binary, "--pages", str(pages), "--per-page", str(per_page), "--links-per-page", str(links),
               "--port", str(port), "--thumb-delay-ms", str(delay_ms), "--thumb-hosts", str(hosts),
               "--thumb-side", str(side), "--counts"] + list(extra)
        self.tls_home = None
        if web_results:
            self.tls_home = tempfile.mkdtemp(prefix="lumora-bench-home-")
            cmd += ["--tls-home", self.tls_home, "--web-results", str(web_results), "--web-per-page", str(per_page)]
        # Its messages go to a file: a pipe nobody reads would stop it once full.
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     env=child_env())
        line = self.proc.stdout.readline().split()
        if len(line) < 6 or line[0] != "port":
            self.proc.kill()
            raise RuntimeError("service did not start: " + self.messages())
        self.port = int(line[1])
        self.pictures = int(line[3])
        self.generate_ms = int(line[5])
        self.tls_port = int(line[7]) if len(line) >= 8 else 0

    def counts(self):
        """What the service has been asked for so far: pages, thumbnails, sources, other,
        connections."""
        self.proc.stdin.write("counts\n")
        self.proc.stdin.flush()
        words = self.proc.stdout.readline().split()
        if len(words) < 11 or words[0] != "counts":
            raise RuntimeError("the service gave no counts: " + self.messages())
        return {words[k]: int(words[k + 1]) for k in range(1, len(words) - 1, 2)}

    def messages(self):
        self.log.seek(0)
        return self.log.read().strip()[-2000:]

    def problem(self):
        """Why the service no longer serves, when it has ended; None while it runs."""
        if self.proc.poll() is None:
            return None
        return "the service ended (%d): %s" % (self.proc.returncode, self.messages())

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.tls_home:
            shutil.rmtree(self.tls_home, ignore_errors=True)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class H2Front:
    """nghttpx in front of a web service: HTTP/2 over TLS (by ALPN) with the service's own
    certificate, every stream forwarded to the service; its access log tells which protocol
    and which client port each request came on."""

    def __init__(self, svc):
        self.proc = None
        self.note = None
        binary = shutil.which("nghttpx") or ("/usr/sbin/nghttpx" if os.path.exists("/usr/sbin/nghttpx") else None)
        if not binary:
            self.note = "nghttpx is not installed (nghttp2-proxy)"
            return
        self.port = free_port()
        self.log = os.path.join(svc.tls_home, "h2-access.log")
        self.errors = os.path.join(svc.tls_home, "h2-error.log")
        cmd = [binary, "--conf=/dev/null", "--frontend=127.0.0.1,%d" % self.port,
               "--backend=127.0.0.1,%d" % svc.port, "--workers=1", "--backend-connections-per-host=1000",
               "--no-ocsp", "--accesslog-file=" + self.log, "--errorlog-file=" + self.errors,
               "--accesslog-format=$remote_port $alpn $status $body_bytes_sent $request",
               os.path.join(svc.tls_home, "server.key"), os.path.join(svc.tls_home, "server.pem")]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        self.note = "nghttpx did not start"

    def lines(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [line.split(" ", 4) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def thumbnails(self, since):
        """The thumbnail requests logged from line `since` on: (client port, protocol, status)."""
        return [(p[0], p[1], p[2]) for p in self.lines()[since:] if len(p) == 5 and " /th?id=" in p[4]]

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


class XServer:
    """A virtual X server for the whole benchmark, on a display it picks itself."""

    def __init__(self):
        self.proc = None
        self.display = None
        self.note = None
        binary = shutil.which("Xvfb")
        if not binary:
            self.note = "Xvfb is not installed"
            return
        r, w = os.pipe()
        self.proc = subprocess.Popen([binary, "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                                      "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip().isdigit():
            self.stop()
            self.note = "Xvfb did not start"
            return
        self.display = ":" + number.strip().decode()

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


def run_json(cmd, display=None, timeout=900, web=None, extra_env=None):
    env = child_env(display, web)
    env.update(extra_env or {})
    p = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=timeout)
    for line in reversed(p.stdout.splitlines()):
        if line.startswith("{"):
            return p.returncode, json.loads(line)
    sys.stderr.write(p.stderr[-3000:])
    return p.returncode or 1, {"complete": False}


def archived(path, folder):
    """How many files of the folder the download archive holds, with a hash each."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            return db.execute("SELECT COUNT(*) FROM downloads WHERE file LIKE ? AND length(sha256) = 64",
                              (os.path.join(folder, "%"),)).fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return 0


def yandex_pages(port, pages):
    host = "http://yandex.localhost:%d" % port
    urls = [host + "/yandsearch?text=" + KEYS]
    for k in range(1, pages):
        urls.append(host + "/yandsearch?p=%d&text=%s&rpt=image&ed=1&tld=ru" % (k, KEYS))
    return urls


def bing_pages(tls_port, pages):
    host = "https://web.localhost:%d" % tls_port
    urls = [host + "/images/search?q=%s&first=1" % KEYS]
    for k in range(1, pages):
        urls.append(host + "/images/async?q=%s&first=%d&count=35" % (KEYS, 1 + 35 * k))
    return urls


def port_problem(port):
    """None when the port can be listened on, else why not."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return None
    except PermissionError:
        return "port %d needs root" % port
    except OSError:
        return "port %d is not free" % port
    finally:
        s.close()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(value, scale=1.0, digits=3):
    return "n/a" if value is None else "%.*f" % (digits, value * scale)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="folder with the benchmark's executables")
    ap.add_argument("--service", help="the fake search service program (default: BIN/../tests/lumora_fake_service)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="a few dozen thumbnails, one round, no peer")
    ap.add_argument("--connections", type=int, default=8,
                    help="thumbnails in flight at once, for the program (its Connections setting) and the overlapped "
                         "floor of one host")
    ap.add_argument("--host-connections", type=int, default=6,
                    help="connections to one host for the overlapped floor; over several hosts it keeps this many "
                         "in flight to each")
    ap.add_argument("--searches", type=int, default=6, help="searches in a row for the steady-state memory")
    ap.add_argument("--workloads", help="a comma-separated subset of W1,...,W7")
    ap.add_argument("--displays", default=",".join(DISPLAYS), help="a comma-separated subset of offscreen,xvfb")
    ap.add_argument("--readme", help="a file whose block between the bench markers gets this run's report")
    ap.add_argument("--bulk", type=int, default=None,
                    help="sources of the bulk download workload (500; the quick mode 36; 0: none)")
    args = ap.parse_args()
    b = lambda name: os.path.join(args.bin, name)
    service_bin = args.service or os.path.join(args.bin, "..", "tests", "lumora_fake_service")
    rounds = 1 if args.quick else max(1, args.rounds)
    # W2's last page is left at the maximum, like the user's; W3 and W4 are W1 with a
    # distant server's latency before each thumbnail answer, W5 and W6 the same with the
    # thumbnails spread over four hosts as real services spread them; W7 has large pictures
    # (as many as the run's 2 GiB of bitmaps holds with room to spare); W8 is a web profile's
    # run: TLS, and the results read from the pages' JSON by its script.
    if args.quick:
        workloads = [Workload("W1", 1, 36), Workload("W2", 3, 12), Workload("W3", 1, 36, 20),
                     Workload("W5", 1, 36, 20, hosts=4), Workload("W8", 2, 35, web=True),
                     Workload("W9", 1, 36, 20, web=True, h2=True)]
        default_max = 36
        searches = 2
    else:
        workloads = [Workload("W1", 1, 999), Workload("W2", 50, 20), Workload("W3", 1, 999, 20),
                     Workload("W4", 1, 999, 50), Workload("W5", 1, 999, 20, hosts=4),
                     Workload("W6", 1, 999, 50, hosts=4), Workload("W7", 1, 500, side=1000),
                     Workload("W8", 29, 35, web=True), Workload("W9", 1, 999, 20, web=True, h2=True)]
        default_max = 999
        searches = max(2, args.searches)
    for w in workloads:
        w.maximum = w.maximum or min(default_max, w.pages * w.per_page)
    if args.workloads:
        wanted = args.workloads.split(",")
        workloads = [w for w in workloads if w.name in wanted]
    displays = [d for d in DISPLAYS if d in args.displays.split(",")]
    pages_loaded = {w.name: -(-w.maximum // w.per_page) for w in workloads}
    n_flight = max(1, args.connections)
    # The program decodes on one thread a core it may run on, at least 3; the floor on as many.
    decoders = max(3, len(os.sched_getaffinity(0)))
    decoders_seen = set()

    def floor_flight(w):
        return n_flight if w.hosts == 1 else args.host_connections * w.hosts

    services = {}
    fronts = {}
    failures = []
    notes = []
    # Floors (a) and (a') are the network's and the decoder's, the same on every display;
    # floor (b) is the browser's, measured under the display of the program it is compared with.
    keys = ["fetch", "overlap", "reuse", "pixels"]
    for d in displays:
        keys += [k + "." + d for k in ("program", "page", "ready", "pss_base", "memory", "steady", "first", "last",
                                       "first_s", "max_gap")]
    results = {w.name: {k: [] for k in keys} for w in workloads}
    peer = {}  # workload name -> walls
    bulk_count = args.bulk if args.bulk is not None else (36 if args.quick else 500)
    if args.workloads and "bulk" not in args.workloads.split(","):
        bulk_count = 0
    # The bulk download goes to one host: its connections are the program's, at most 6.
    bulk_connections = min(n_flight, args.host_connections)
    bulk = {"program." + d: [] for d in displays}
    bulk["curl"] = []
    bulk["curl_start"] = []
    bulk_bytes = []
    peer_startup = []
    x = None
    try:
        if "xvfb" in displays:
            x = XServer()
            if not x.display:
                notes.append("under Xvfb: not run, " + x.note)
                displays.remove("xvfb")
        for w in workloads:
            services[w.name] = Service(service_bin, w.pages, w.per_page, delay_ms=w.delay_ms, hosts=w.hosts,
                                       side=w.side, web_results=w.pages * w.per_page if w.web else 0)
        for w in [w for w in workloads if w.h2]:
            front = H2Front(services[w.name])
            if front.proc is None:
                notes.append("%s: not run, %s" % (w.name, front.note))
                workloads.remove(w)
            else:
                fronts[w.name] = front
        gallery = shutil.which("gallery-dl")
        peer_workloads = [w for w in workloads if w.name in ("W1", "W3")]
        if args.quick:
            notes.append("gallery-dl: not run in quick mode")
            peer_workloads = []
        elif not gallery:
            notes.append("gallery-dl: not run, it is not installed")
            peer_workloads = []
        elif port_problem(80):
            notes.append("gallery-dl: not run, " + port_problem(80))
            peer_workloads = []

        def did(svc, w, what, before, pages=0, thumbnails=0):
            """Whether the step's requests reached the service; a failure noted when not."""
            after = svc.counts()
            got = {k: after[k] - before[k] for k in after}
            if got["pages"] < pages or got["thumbnails"] < thumbnails:
                failures.append("%s %s: the service saw %d pages and %d thumbnails, not %d and %d" %
                                (w.name, what, got["pages"], got["thumbnails"], pages, thumbnails))
                return False
            return True

        def harvest(svc, w, d, extra):
            cmd = [b("lumora_bench_harvest"), "--port", str(svc.port), "--expect", str(w.maximum), "--max",
                   str(w.maximum), "--connections", str(n_flight)] + extra
            if w.web:
                cmd += ["--profile", "bing", "--tls-port", str(svc.tls_port)]
            if w.h2:
                cmd += ["--thumb-port", str(fronts[w.name].port)]
            n = searches if "--searches" in extra else 1
            before = svc.counts()
            logged = len(fronts[w.name].lines()) if w.h2 else 0
            rc, out = run_json(cmd, display=x.display if d == "xvfb" else None, web=svc if w.web else None)
            what = "program %s %s" % (DISPLAY_LABEL[d], " ".join(extra))
            # Every search its own pages and thumbnails, each picture replaced by one of its own.
            if rc != 0 or not out.get("complete") or out.get("searched") != n:
                failures.append("%s %s: %s" % (w.name, what, out))
                out["complete"] = False
            elif not did(svc, w, what, before, n * pages_loaded[w.name], n * w.maximum):
                out["complete"] = False
            elif w.h2 and not over_h2(w, what, logged, n * w.maximum):
                out["complete"] = False
            return out

        def over_h2(w, what, since, expected):
            """Whether the front logged the step's thumbnails over HTTP/2, all on one connection."""
            seen = []
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                seen = fronts[w.name].thumbnails(since)
                if len(seen) >= expected:
                    break
                time.sleep(0.05)
            ports = {p for p, _, _ in seen}
            if len(seen) < expected or any(proto != "h2" for _, proto, _ in seen) or len(ports) != 1:
                failures.append("%s %s: the HTTP/2 front logged %d thumbnails, %d of them not over h2, on %d "
                                "connections" % (w.name, what, len(seen), sum(1 for s in seen if s[1] != "h2"),
                                                 len(ports)))
                return False
            return True

        for r in range(rounds):
            for w in workloads:
                svc = services[w.name]
                res = results[w.name]
                for d in displays:
                    # The timed run has no sampler, on every workload alike.
                    out = harvest(svc, w, d, [])
                    res["program." + d].append(out.get("wall_s") if out.get("complete") else None)
                    decoders_seen.add(out.get("decoders"))
                    if "pss_after" in out:
                        res["pss_base." + d].append(out["pss_before"])
                        res["memory." + d].append(out["pss_after"] - out["pss_before"])
                        res["pixels"].append(out["pixel_bytes"])
                    if w.name == "W1":
                        # Sampled apart: when pictures came and how long the loop was away.
                        out = harvest(svc, w, d, ["--sample"])
                        for k, field in (("first", "first100_s"), ("last", "last100_s"), ("first_s", "first_s"),
                                         ("max_gap", "max_gap_s")):
                            value = out.get(field, -1)
                            res[k + "." + d].append(value if value is not None and value >= 0 else None)
                        out = harvest(svc, w, d, ["--searches", str(searches)])
                        if "pss_last" in out and out.get("complete"):
                            res["steady." + d].append(out["pss_last"] - out["pss_first"])

                web = svc if w.web else None
                tls = ["--tls-port", str(svc.tls_port)] if w.web else []
                if w.h2:
                    tls = ["--tls-port", str(fronts[w.name].port), "--h2"]

                def floor_fetch(key, what, extra):
                    before = svc.counts()
                    logged = len(fronts[w.name].lines()) if w.h2 else 0
                    rc, out = run_json([b("lumora_bench_fetch"), "--port", str(svc.port), "--count", str(w.maximum),
                                        "--hosts", str(w.hosts)] + extra + tls, web=web)
                    ok = rc == 0 and out.get("complete") and out.get("pixel_bytes", 0) > 0
                    if not ok:
                        failures.append("%s %s round %d: %s" % (w.name, what, r + 1, out))
                    ok = did(svc, w, what, before, thumbnails=w.maximum) and ok
                    ok = ok and (not w.h2 or over_h2(w, what, logged, w.maximum))
                    res[key].append(out.get("wall_s") if ok else None)

                floor_fetch("fetch", "floor (a)", [])
                overlapped = ["--in-flight", str(floor_flight(w)), "--host-connections", str(args.host_connections),
                              "--decoders", str(decoders)]
                floor_fetch("overlap", "overlapped floor (a')", overlapped)
                if w.side:
                    # Large pictures: what keeping them costs the floor, shown beside.
                    floor_fetch("reuse", "overlapped floor (a'), one buffer a thread", overlapped + ["--reuse"])

                pages = (bing_pages(svc.tls_port, pages_loaded[w.name]) if w.web
                         else yandex_pages(svc.port, pages_loaded[w.name]))
                # The program takes a classic page (its thumbnails in the markup) as soon as its
                # images, read as the markup is all there, have come: so does that floor (b).
                ways = [("page", [])] + ([] if w.web else [("ready", ["--at-ready"])])
                for d in displays:
                    for key, how in ways:
                        before = svc.counts()
                        rc, out = run_json([b("lumora_bench_page")] + how + pages,
                                           display=x.display if d == "xvfb" else None, web=web)
                        what = "floor (b)%s %s round %d" % (" at ready" if how else "", DISPLAY_LABEL[d], r + 1)
                        # Each page's thumbnails and logo.
                        ok = rc == 0 and out.get("complete") and (
                            not how or out.get("images", 0) >= pages_loaded[w.name] * (w.per_page + 1))
                        if not ok:
                            failures.append("%s %s: %s" % (w.name, what, out))
                        ok = did(svc, w, what, before, pages=pages_loaded[w.name]) and ok
                        res[key + "." + d].append(out.get("wall_s") if ok else None)
                if svc.problem() and not any(svc.problem() in f for f in failures):
                    failures.append("%s round %d: %s" % (w.name, r + 1, svc.problem()))

        if bulk_count:
            bulk_service = Service(service_bin, 1, bulk_count, links=bulk_count, extra=["--source-size", "800x600"])
            services["bulk"] = bulk_service
            curl = shutil.which("curl")
            # The service makes each source picture at its first request and keeps it: asked
            # once for all before the clock, so that the program (which goes first) does not
            # pay for the making and curl get them made.
            direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            for n in range(bulk_count):
                ask = urllib.request.Request("http://127.0.0.1:%d/pictures/%d.jpg" % (bulk_service.port, n),
                                             headers={"Host": "src.localhost:%d" % bulk_service.port})
                with direct.open(ask) as f:
                    f.read()
            for r in range(rounds):
                for d in displays:
                    if d == "xvfb" and not x.display:
                        continue
                    # The download archive is the program's default; a fresh one of the run's
                    # own, not the user's, which must hold every file once the window is gone.
                    with tempfile.TemporaryDirectory() as target, tempfile.TemporaryDirectory() as data:
                        before = bulk_service.counts()
                        rc, out = run_json([b("lumora_bench_bulk"), "--port", str(bulk_service.port), "--count",
                                            str(bulk_count), "--folder", target, "--connections", str(n_flight)],
                                           display=x.display if d == "xvfb" else None,
                                           extra_env={"XDG_DATA_HOME": data})
                        after = bulk_service.counts()
                        recorded = archived(os.path.join(data, "lumora", "archive.sqlite"), target)
                        ok = (rc == 0 and out.get("complete") and after["sources"] - before["sources"] >= bulk_count
                              and recorded == bulk_count)
                        if not ok:
                            failures.append("bulk program %s round %d: %s, %d sources asked for, %d in the archive" %
                                            (DISPLAY_LABEL[d], r + 1, out, after["sources"] - before["sources"],
                                             recorded))
                        bulk["program." + d].append(out.get("wall_s") if ok else None)
                        if ok:
                            bulk_bytes.append(out["bytes"])
                if not curl:
                    notes.append("bulk: curl is not installed, its floor left out")
                    continue
                # The program's clock runs from its progress window's show, after its start:
                # curl's own start, timed on a list of one source, is shown beside and taken
                # off in the ratio the target judges.
                for key, count in (("curl", bulk_count), ("curl_start", 1)):
                    with tempfile.TemporaryDirectory() as target:
                        config = os.path.join(target, "sources.cfg")
                        with open(config, "w") as f:
                            for n in range(count):
                                f.write('url = "http://src.localhost:%d/pictures/%d.jpg"\noutput = "%s/%d.jpg"\n' %
                                        (bulk_service.port, n, target, n))
                        before = bulk_service.counts()
                        start = time.monotonic()
                        p = subprocess.run([curl, "-s", "-f", "--parallel", "--parallel-max", str(bulk_connections),
                                            "-K", config], capture_output=True, env=child_env())
                        wall = time.monotonic() - start
                        after = bulk_service.counts()
                        files = [f for f in os.listdir(target) if f.endswith(".jpg")]
                        size = sum(os.path.getsize(os.path.join(target, f)) for f in files)
                        ok = (p.returncode == 0 and len(files) == count and
                              after["sources"] - before["sources"] >= count and
                              (count < bulk_count or not bulk_bytes or size == bulk_bytes[-1]))
                        if not ok:
                            failures.append("bulk %s round %d: rc %d, %d files, %d bytes (the program's %s)" %
                                            (key, r + 1, p.returncode, len(files), size, bulk_bytes[-1:] or "n/a"))
                        bulk[key].append(wall if ok else None)

        # The peer needs port 80 (its generic extractor takes no port), so its workloads
        # are served one after the other; its own start-up is measured on a page of one
        # thumbnail.
        def gallery_run(count):
            with tempfile.TemporaryDirectory() as target:
                cmd = [gallery, "--config-ignore", "-q", "--proxy", "http://127.0.0.1:80", "-D", target,
                       "-f", "{num}.{extension}", "generic:http://yandex.localhost/yandsearch?text=" + KEYS]
                start = time.monotonic()
                p = subprocess.run(cmd, capture_output=True, text=True, timeout=900)
                wall = time.monotonic() - start
                files = len([f for f in os.listdir(target) if f.endswith(".jpg")])
                # The page's logo is an image as well.
                if p.returncode != 0 or files < count:
                    notes.append("gallery-dl wrote %d files of %d (rc %d): %s" %
                                 (files, count, p.returncode, p.stderr.strip()[-300:]))
                    return None
                return wall

        if peer_workloads:
            one = Service(service_bin, 1, 1, links=0, port=80)
            try:
                for r in range(rounds):
                    peer_startup.append(gallery_run(1))
            finally:
                one.stop()
        for w in peer_workloads:
            walls = peer.setdefault(w.name, [])
            peer_service = Service(service_bin, 1, w.maximum, links=0, port=80, delay_ms=w.delay_ms)
            try:
                for r in range(rounds):
                    walls.append(gallery_run(w.maximum))
            finally:
                peer_service.stop()
    finally:
        for front in fronts.values():
            front.stop()
        for svc in services.values():
            svc.stop()
        if x:
            x.stop()

    # The table.
    med = {name: {k: median(v) for k, v in res.items()} for name, res in results.items()}
    names = [w.name for w in workloads]
    print()
    print("Harvest benchmark: medians of %d round%s, %d cores%s" %
          (rounds, "" if rounds == 1 else "s", os.cpu_count() or 0, " (quick mode)" if args.quick else ""))
    for w in workloads:
        print("  %s: %s, maximum %d; thumbnails made in %d ms" %
              (w.name, w.describe(), w.maximum, services[w.name].generate_ms))
    print("  program: Connections %d (thumbnails asked for at once a host), at most 6 connections a host, %d "
          "decoding threads%s" % (n_flight, decoders, "" if decoders_seen <= {decoders, None}
                                   else " (it reported %s)" % sorted(d for d in decoders_seen if d)))
    print("  floor (a): 1 connection, 1 thread fetching and decoding in turn")
    print("  floor (a'): %d in flight on one host (%d a host over several), at most %d connections a host, %d "
          "decoding threads beside the fetching one, each picture kept in memory of its own as the program keeps it"
          % (n_flight, args.host_connections, args.host_connections, decoders))
    for w in [w for w in workloads if w.h2]:
        print("  program and floors (a), (a') on %s: the thumbnails' requests streams of one HTTP/2 connection, "
              "%d at once for the program and floor (a'), as its front's log shows" % (w.name, n_flight))
    print("  floor (b): one off-the-record page, its renderer process made before the clock; a classic page "
          "(W1-W7) taken, as the program takes it, until its images, read in the page as soon as its markup is all "
          "there (DOMContentLoaded), have come, or until its load's end where that is sooner; a web one (W8, W9) "
          "until its load's end")
    print("  fair floor: (a') + (b) on one page; max((a'), (b)) where the next pages load while the thumbnails "
          "come (W2, W8)")
    print("  memory: proportional set size (PSS) of the program and its browser processes")
    print()
    rows = []

    def row(label, values, scale=1.0, digits=3):
        # Blank where the row does not apply to a workload, n/a where it was not measured.
        rows.append((label, [fmt(values[n], scale, digits) if n in values else "" for n in names]))

    def per(key, only=None):
        return {n: med[n][key] for n in names if only is None or n in only}

    def plus(a, b):
        return a + b if a is not None and b is not None else None

    # Each display's floors, with its own floor (b): floor[d][n], overlap[d][n]; of a classic
    # page, as far as the program takes it (its images read as its markup is all there), or
    # to its load's end where that is sooner (the next page, asked for at once, may wait
    # behind the engine's work on the page it replaces).
    web_names = {w.name for w in workloads if w.web}

    def sooner(a, b):
        return min(v for v in (a, b) if v is not None) if a is not None or b is not None else None

    taken = {d: {n: med[n]["page." + d] if n in web_names else sooner(med[n]["page." + d], med[n]["ready." + d])
                 for n in names} for d in displays}
    floor = {d: {n: plus(med[n]["fetch"], taken[d][n]) for n in names} for d in displays}
    overlap = {d: {n: plus(med[n]["overlap"], taken[d][n]) for n in names} for d in displays}
    # Where the program loads the next page while a page's thumbnails come, the two overlap.
    multi_page = {w.name for w in workloads if pages_loaded[w.name] > 1}
    fair = {d: {n: (max(med[n]["overlap"], taken[d][n]) if med[n]["overlap"] is not None and
                    taken[d][n] is not None else None) if n in multi_page else overlap[d][n]
                for n in names} for d in displays}
    peer_med = {n: median(peer.get(n, [])) for n in names if n in ("W1", "W3")}
    startup = median(peer_startup)
    for d in displays:
        row("program %s (s)" % DISPLAY_LABEL[d], per("program." + d))
    row("floor (a): fetch + decode, one by one (s)", per("fetch"))
    row("floor (a'): fetch + decode, overlapped (s)", per("overlap"))
    row("  the same, decoding into one buffer a thread (s)", per("reuse", {w.name for w in workloads if w.side}))
    for d in displays:
        row("floor (b): result pages %s, to the load's end (s)" % DISPLAY_LABEL[d], per("page." + d))
    for d in displays:
        row("  to their images read as the markup is there (s)" if len(displays) == 1 else
            "  %s, to their images read at ready (s)" % DISPLAY_LABEL[d],
            per("ready." + d, set(names) - web_names))
    for d in displays:
        row("floor (a) + (b) %s (s)" % DISPLAY_LABEL[d], floor[d])
    for d in displays:
        row("floor (a') + (b) %s (s)" % DISPLAY_LABEL[d], overlap[d])
    for d in displays:
        row("fair floor %s (s)" % DISPLAY_LABEL[d], fair[d])
    row("  its connections a host", {w.name: 1 if w.h2 else args.host_connections for w in workloads}, digits=0)
    row("  its thumbnails in flight", {n: floor_flight(w) for w in workloads for n in [w.name]}, digits=0)
    row("  its decoding threads", {n: decoders for n in names}, digits=0)
    for d in displays:
        row("program %s / fair floor" % DISPLAY_LABEL[d], {n: ratio(med[n]["program." + d], fair[d][n])
                                                           for n in names})
    for d in displays:
        row("program %s / floor (a' + b)" % DISPLAY_LABEL[d], {n: ratio(med[n]["program." + d], overlap[d][n])
                                                               for n in names})
    for d in displays:
        row("program %s / floor (a + b)" % DISPLAY_LABEL[d], {n: ratio(med[n]["program." + d], floor[d][n])
                                                              for n in names})
    row("gallery-dl, the page without links (s)", peer_med)
    row("gallery-dl, its start-up: a page of one (s)", {n: startup for n in peer_med})
    for d in displays:
        row("program %s / gallery-dl" % DISPLAY_LABEL[d],
            {n: ratio(med[n]["program." + d], peer_med.get(n)) for n in peer_med})
        row("program %s / (gallery-dl - its start-up)" % DISPLAY_LABEL[d],
            {n: ratio(med[n]["program." + d], peer_med[n] - startup if peer_med.get(n) and startup else None)
             for n in peer_med})
    for d in displays:
        row("floor (a' + b) %s / gallery-dl" % DISPLAY_LABEL[d],
            {n: ratio(overlap[d][n], peer_med.get(n)) for n in peer_med})
    for d in displays:
        row("PSS before the search %s (MiB)" % DISPLAY_LABEL[d], per("pss_base." + d), 1 / MIB, 1)
        row("run memory %s: PSS growth (MiB)" % DISPLAY_LABEL[d], per("memory." + d), 1 / MIB, 1)
        row("  after %d searches, above the first's (MiB)" % searches, per("steady." + d, ("W1",)), 1 / MIB, 1)
    row("decoded pixel bytes (MiB)", per("pixels"), 1 / MIB, 1)
    for d in displays if "W1" in med else []:
        row("Enter to the first picture %s (s)" % DISPLAY_LABEL[d], per("first_s." + d, ("W1",)))
        row("longest gap between event-loop turns %s (ms)" % DISPLAY_LABEL[d], per("max_gap." + d, ("W1",)), 1000)
        # Both windows need a thousand pictures; the quick mode has a few dozen.
        for k, label in (("first", "1-100"), ("last", "900-999")):
            row("time per picture %s %s (ms)" % (label, DISPLAY_LABEL[d]),
                {"W1": None if args.quick else med["W1"][k + "." + d]}, 1000)
    width = max(len(r[0]) for r in rows)
    print("  %-*s" % (width, "") + "".join("  %9s" % n for n in names))
    for label, cells in rows:
        print("  %-*s" % (width, label) + "".join("  %9s" % c for c in cells))
    if bulk_count:
        print()
        print("  Bulk download: %d sources of 800 x 600 (%.1f MiB in all) from one host into an empty folder, "
              "Connections %d (%d connections to the host), against curl --parallel --parallel-max %d"
              % (bulk_count, (median(bulk_bytes) or 0) / MIB, n_flight, bulk_connections, bulk_connections))
        bulk_med = {k: median(v) for k, v in bulk.items()}
        for d in displays:
            print("  %-*s  %9s" % (width, "program %s (s)" % DISPLAY_LABEL[d], fmt(bulk_med.get("program." + d))))
        print("  %-*s  %9s" % (width, "curl --parallel, the same connections (s)", fmt(bulk_med["curl"])))
        print("  %-*s  %9s" % (width, "curl's start: a list of one source (s)", fmt(bulk_med["curl_start"])))
        curl_work = (bulk_med["curl"] - bulk_med["curl_start"]
                     if bulk_med["curl"] is not None and bulk_med["curl_start"] is not None else None)
        for d in displays:
            print("  %-*s  %9s" % (width, "program %s / curl" % DISPLAY_LABEL[d],
                                   fmt(ratio(bulk_med.get("program." + d), bulk_med["curl"]))))
            print("  %-*s  %9s" % (width, "program %s / (curl - its start)" % DISPLAY_LABEL[d],
                                   fmt(ratio(bulk_med.get("program." + d), curl_work))))
    for note in notes:
        print("  " + note)
    print()

    # The targets: printed, never failed on.
    print("Targets")
    text_width = 64

    def target(text, value, limit, extra=""):
        if value is None:
            print("  %-*s %8s  not measured" % (text_width, text, "n/a"))
        else:
            print("  %-*s %8.3f  %s%s" % (text_width, text, value, "met" if value <= limit else "NOT met", extra))

    limits = {"W1": 1.1, "W2": 1.1, "W3": 1.05, "W4": 1.05, "W5": 1.05, "W6": 1.05, "W7": 1.3, "W8": 1.1,
              "W9": 1.1}
    for n in names:
        for d in displays:
            target("program / fair floor on %s %s <= %g" % (n, DISPLAY_LABEL[d], limits[n]),
                   ratio(med[n]["program." + d], fair[d][n]), limits[n])
    if "W3" in names:
        # Set when 8 connections went to one host; at 6 the floor alone may be above it,
        # and the reader sees so beside it.
        for d in displays:
            allowed = ratio(overlap[d]["W3"], peer_med.get("W3"))
            target("program / gallery-dl on W3 %s <= 0.15" % DISPLAY_LABEL[d],
                   ratio(med["W3"]["program." + d], peer_med.get("W3")), 0.15,
                   "" if allowed is None else "; floor (a' + b) / gallery-dl %.3f" % allowed)
    for n in [n for n in names if n in ("W1", "W2", "W7")]:
        for d in displays:
            m = med[n]
            text = "run memory on %s %s <= pixel bytes + 64 MiB" % (n, DISPLAY_LABEL[d])
            if m["memory." + d] is None or m["pixels"] is None:
                target(text, None, 0)
            else:
                limit = m["pixels"] + 64 * MIB
                print("  %-*s %8.1f  %s (limit %.1f MiB)" % (text_width, text, m["memory." + d] / MIB,
                                                            "met" if m["memory." + d] <= limit else "NOT met",
                                                            limit / MIB))
    if "W1" in names:
        w1 = med["W1"]
        for d in displays:
            steady = w1["steady." + d]
            target("memory after %d searches - the first's on W1 %s <= 32 MiB" % (searches, DISPLAY_LABEL[d]),
                   None if steady is None else steady / MIB, 32)
        for d in displays:
            first = w1["first_s." + d]
            page = w1["ready." + d]
            target("Enter to the first picture - floor (b) on W1 %s <= 30 ms" % DISPLAY_LABEL[d],
                   None if first is None or page is None else (first - page) * 1000, 30)
        for d in displays:
            gap = w1["max_gap." + d]
            target("longest gap between event-loop turns on W1 %s <= 16 ms" % DISPLAY_LABEL[d],
                   None if gap is None else gap * 1000, 16)
        for d in displays:
            growth = None if args.quick else ratio(w1["last." + d], w1["first." + d])
            target("time per picture 900-999 / 1-100 on W1 %s <= 1.1" % DISPLAY_LABEL[d], growth, 1.1)

    if bulk_count:
        for d in displays:
            target("bulk download of %d sources %s / (curl --parallel - its start) <= 1.1"
                   % (bulk_count, DISPLAY_LABEL[d]), ratio(bulk_med.get("program." + d), curl_work), 1.1)

    if failures:
        print()
        print("FAILED: not everything was harvested")
        for f in failures:
            print("  " + f)
        return 1
    return 0


BEGIN = "<!-- bench: the report of the last full run, written by scripts/bench --readme -->"
END = "<!-- bench: end -->"


def write_readme(path, report, begin=BEGIN, end=END):
    """The block between the markers becomes the report, indented as a code block."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if begin not in text or end not in text:
        sys.stderr.write("%s has no markers %s; nothing written\n" % (path, begin))
        return
    head, rest = text.split(begin, 1)
    tail = rest.split(end, 1)[1]
    body = "\n".join(("    " + line).rstrip() for line in report.strip("\n").splitlines())
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + begin + "\n\n" + body + "\n\n" + end + tail)


class Tee:
    def __init__(self, out):
        self.out = out
        self.parts = []

    def write(self, s):
        self.parts.append(s)
        return self.out.write(s)

    def flush(self):
        self.out.flush()


if __name__ == "__main__":
    readme = None
    if "--readme" in sys.argv:
        i = sys.argv.index("--readme")
        readme = sys.argv[i + 1] if i + 1 < len(sys.argv) else None
    tee = Tee(sys.stdout)
    sys.stdout = tee
    rc = main()
    sys.stdout = tee.out
    if readme and rc == 0:
        write_readme(readme, "".join(tee.parts))
    sys.exit(rc)
