#!/usr/bin/env python3
"""Harvest benchmark: runs the program's search run, the floor of its stack and a peer
downloader on the same loopback workloads, and prints medians, ratios and targets.

    run_bench.py --bin BUILD/bench [--rounds N] [--quick]

Exits 1 when a run did not harvest everything; the targets never decide the exit code."""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

KEYS = "pictures"
MIB = 1024 * 1024


def child_env():
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu"
    env["LC_ALL"] = "C.UTF-8"
    # Chromium refuses its sandbox as root; only then is it switched off.
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


class Service:
    """The workload's fake search service, in a process of its own."""

    def __init__(self, binary, pages, per_page, links=-1, port=0):
        cmd = [binary, "--pages", str(pages), "--per-page", str(per_page), "--links-per-page", str(links),
               "--port", str(port)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=child_env())
        line = self.proc.stdout.readline().split()
        if len(line) < 6 or line[0] != "port":
            self.proc.kill()
            raise RuntimeError("service did not start: " + self.proc.stderr.read().strip())
        self.port = int(line[1])
        self.pictures = int(line[3])
        self.generate_ms = int(line[5])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_json(cmd, timeout=600):
    p = subprocess.run(cmd, capture_output=True, text=True, env=child_env(), timeout=timeout)
    for line in reversed(p.stdout.splitlines()):
        if line.startswith("{"):
            return p.returncode, json.loads(line)
    sys.stderr.write(p.stderr[-3000:])
    return p.returncode or 1, {"complete": False}


def yandex_pages(port, pages):
    host = "http://yandex.localhost:%d" % port
    urls = [host + "/yandsearch?text=" + KEYS]
    for k in range(1, pages):
        urls.append(host + "/yandsearch?p=%d&text=%s&rpt=image&ed=1&tld=ru" % (k, KEYS))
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


def fmt(value, scale=1.0, digits=3):
    return "n/a" if value is None else "%.*f" % (digits, value * scale)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="folder with the benchmark's executables")
    ap.add_argument("--service", help="the fake search service program (default: BIN/../tests/lumora_fake_service)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="a few dozen thumbnails, one round, no peer")
    args = ap.parse_args()
    b = lambda name: os.path.join(args.bin, name)
    service_bin = args.service or os.path.join(args.bin, "..", "tests", "lumora_fake_service")
    rounds = 1 if args.quick else max(1, args.rounds)
    # (name, pages, per page): W2's last page is left at the maximum, like the user's.
    if args.quick:
        workloads = [("W1", 1, 36), ("W2", 3, 12)]
        maximum = 36
    else:
        workloads = [("W1", 1, 999), ("W2", 50, 20)]
        maximum = 999
    pages_loaded = {name: -(-maximum // per) for name, pages, per in workloads}

    services = {}
    failures = []
    results = {name: {"program": [], "fetch": [], "page": [], "memory": [], "own": [], "pixels": [], "first": [],
                      "last": []}
               for name, _, _ in workloads}
    peer = []
    peer_note = None
    try:
        for name, pages, per in workloads:
            services[name] = Service(service_bin, pages, per)
        peer_service = None
        gallery = shutil.which("gallery-dl")
        if args.quick:
            peer_note = "not run in quick mode"
        elif not gallery:
            peer_note = "gallery-dl is not installed"
        elif port_problem(80):
            peer_note = port_problem(80) + ": gallery-dl not run"
        else:
            peer_service = Service(service_bin, 1, maximum, links=0, port=80)

        for r in range(rounds):
            for name, pages, per in workloads:
                svc = services[name]
                cmd = [b("lumora_bench_harvest"), "--port", str(svc.port), "--expect", str(maximum),
                       "--max", str(maximum)]
                if name == "W1":
                    cmd.append("--sample")
                rc, out = run_json(cmd)
                if rc != 0 or not out.get("complete"):
                    failures.append("%s program round %d: %s" % (name, r + 1, out))
                res = results[name]
                res["program"].append(out.get("wall_s"))
                if "rss_after" in out:
                    res["memory"].append(out["rss_after"] - out["rss_before"])
                    res["own"].append(out["own_after"] - out["own_before"])
                    res["pixels"].append(out["pixel_bytes"])
                res["first"].append(out.get("first100_s") if out.get("first100_s", -1) >= 0 else None)
                res["last"].append(out.get("last100_s") if out.get("last100_s", -1) >= 0 else None)

                rc, out = run_json([b("lumora_bench_fetch"), "--port", str(svc.port), "--count", str(maximum)])
                if rc != 0 or not out.get("complete"):
                    failures.append("%s floor (a) round %d: %s" % (name, r + 1, out))
                res["fetch"].append(out.get("wall_s"))

                rc, out = run_json([b("lumora_bench_page")] + yandex_pages(svc.port, pages_loaded[name]))
                if rc != 0 or not out.get("complete"):
                    failures.append("%s floor (b) round %d: %s" % (name, r + 1, out))
                res["page"].append(out.get("wall_s"))

            if peer_service:
                with tempfile.TemporaryDirectory() as target:
                    cmd = [gallery, "--config-ignore", "-q", "--proxy", "http://127.0.0.1:80", "-D", target,
                           "-f", "{num}.{extension}", "generic:http://yandex.localhost/yandsearch?text=" + KEYS]
                    start = time.monotonic()
                    p = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
                    wall = time.monotonic() - start
                    files = len([f for f in os.listdir(target) if f.endswith(".jpg")])
                    # The page's logo is an image as well.
                    if p.returncode != 0 or files < maximum:
                        peer_note = "gallery-dl wrote %d files (rc %d): %s" % (files, p.returncode,
                                                                             p.stderr.strip()[-300:])
                        peer.append(None)
                    else:
                        peer.append(wall)
                        peer_files = files
        if peer_service:
            peer_service.stop()
    finally:
        for svc in services.values():
            svc.stop()

    # The table.
    med = {name: {k: median(v) for k, v in res.items()} for name, res in results.items()}
    names = [w[0] for w in workloads]
    print()
    print("Harvest benchmark: medians of %d round%s, maximum %d, %d cores%s" %
          (rounds, "" if rounds == 1 else "s", maximum, os.cpu_count() or 0, " (quick mode)" if args.quick else ""))
    for name, pages, per in workloads:
        print("  %s: %d Yandex-style page%s of %d thumbnails with their links; thumbnails made in %d ms" %
              (name, pages, "" if pages == 1 else "s", per, services[name].generate_ms))
    print()
    rows = []
    def row(label, key, scale=1.0, digits=3):
        rows.append((label, [fmt(med[n][key], scale, digits) for n in names]))
    row("program: search run (s)", "program")
    row("floor (a): fetch + decode (s)", "fetch")
    row("floor (b): result pages (s)", "page")
    floor = {n: (med[n]["fetch"] + med[n]["page"]) if med[n]["fetch"] and med[n]["page"] else None for n in names}
    rows.append(("floor (a) + (b) (s)", [fmt(floor[n]) for n in names]))
    rows.append(("program / floor", [fmt(med[n]["program"] / floor[n]) if floor[n] and med[n]["program"] else "n/a"
                                     for n in names]))
    peer_med = median(peer)
    rows.append(("gallery-dl, W1 page without links (s)", [fmt(peer_med), ""]))
    rows.append(("program / gallery-dl", [fmt(med["W1"]["program"] / peer_med) if peer_med else "n/a", ""]))
    row("run memory, program + browser (MiB)", "memory", 1 / MIB, 1)
    row("  of which the program's own process (MiB)", "own", 1 / MIB, 1)
    row("decoded pixel bytes (MiB)", "pixels", 1 / MIB, 1)
    # Both windows need a thousand pictures; the quick mode has a few dozen.
    growth_w1 = {k: None if args.quick else med["W1"][k] for k in ("first", "last")}
    rows.append(("time per picture 1-100 (ms)", [fmt(growth_w1["first"], 1000), ""]))
    rows.append(("time per picture 900-999 (ms)", [fmt(growth_w1["last"], 1000), ""]))
    width = max(len(r[0]) for r in rows)
    print("  %-*s  %10s  %10s" % (width, "", names[0], names[1]))
    for label, cells in rows:
        print("  %-*s  %10s  %10s" % (width, label, cells[0], cells[1]))
    if peer_note:
        print("  gallery-dl: " + peer_note)
    print()

    # The targets: printed, never failed on.
    print("Targets")
    def target(text, value, limit):
        if value is None:
            print("  %-44s %8s  not measured" % (text, "n/a"))
        else:
            print("  %-44s %8.3f  %s" % (text, value, "met" if value <= limit else "NOT met"))
    for n in names:
        target("program / floor on %s <= 1.5" % n,
               med[n]["program"] / floor[n] if floor[n] and med[n]["program"] else None, 1.5)
    target("program / gallery-dl on W1 <= 1.0", med["W1"]["program"] / peer_med if peer_med else None, 1.0)
    for n in names:
        m = med[n]
        text = "run memory on %s <= pixel bytes + 64 MiB" % n
        if m["memory"] is None or m["pixels"] is None:
            target(text, None, 0)
        else:
            limit = m["pixels"] + 64 * MIB
            print("  %-44s %8.1f  %s (limit %.1f MiB)" % (text, m["memory"] / MIB,
                                                         "met" if m["memory"] <= limit else "NOT met", limit / MIB))
    w1 = med["W1"]
    growth = w1["last"] / w1["first"] if w1["first"] and w1["last"] and not args.quick else None
    target("time per picture 900-999 / 1-100 <= 1.1", growth, 1.1)

    if failures:
        print()
        print("FAILED: not everything was harvested")
        for f in failures:
            print("  " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
