#!/usr/bin/env python3
"""Hostile-page report: the real window through result pages and servers that misbehave,
headless and under Xvfb, and for each case whether the run ended by itself within its
deadline, the longest time the window took to answer a ping during the run, and the memory
of the program and its browser processes above idle. It reports and never fails.

    run_hostile.py --bin BUILD/bench [--cases a,b,...] [--displays offscreen,xvfb] [--quick]
                   [--readme docs/hostile.md]

--quick runs the silent page alone, headless, with a page time of 1 s, and exits 1 only
when the driver gave no report: it keeps the machinery working."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import DISPLAYS, DISPLAY_LABEL, MIB, Service, Tee, XServer, child_env, write_readme  # noqa: E402
import json  # noqa: E402

# The stalling pages get a shorter page time than the default 30 s, so that the report
# takes minutes, not a quarter of an hour.
PAGE_SECONDS = 10


class Case:
    def __init__(self, name, label, service_args, pages, per_page, deadline_s, page_seconds=0, max_pictures=999):
        self.name = name
        self.label = label
        self.service_args = service_args
        self.pages = pages
        self.per_page = per_page
        self.deadline_s = deadline_s
        self.page_seconds = page_seconds
        self.max_pictures = max_pictures


CASES = [
    Case("silent", "silent result page", ["--pages-hostile", "silent"], 1, 20, PAGE_SECONDS + 2, PAGE_SECONDS),
    Case("drip", "result page dripping 1 byte/s", ["--pages-hostile", "drip"], 1, 20, PAGE_SECONDS + 2,
         PAGE_SECONDS),
    Case("memory-hog", "memory-hog page (+400 MiB/s, body drips)", ["--pages-hostile", "memory-hog"], 1, 20,
         PAGE_SECONDS + 2, PAGE_SECONDS),
    Case("big-page", "1 GB page of links, served", ["--pages-hostile", "big-page"], 1, 20, 60),
    Case("links", "1 GB of links, made by a script", ["--pages-hostile", "links"], 1, 20, 60),
    Case("churn", "DOM changing every ms (20,000 images)", ["--pages-hostile", "churn"], 1, 20, 60),
    Case("cookies", "cookie flood (9,000 Set-Cookie a thumbnail)", ["--thumbnails", "cookies"], 5, 200, 60),
]


def run_case(binary, service_bin, case, display):
    svc = Service(service_bin, case.pages, case.per_page, extra=case.service_args)
    try:
        cmd = [binary, "--port", str(svc.port), "--max", str(case.max_pictures),
               "--deadline-ms", str(case.deadline_s * 1000)]
        if case.page_seconds:
            cmd += ["--page-seconds", str(case.page_seconds)]
        try:
            # Esc comes at the deadline; a window that does not answer it in a minute is killed.
            p = subprocess.run(cmd, capture_output=True, text=True, env=child_env(display),
                               timeout=case.deadline_s + 60)
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
            last = last_json(out) or {}
            last["killed"] = True
            return last
        last = last_json(p.stdout)
        if last and last.get("guard_ended"):
            last["killed"] = True
        return last or {"failed": "rc %d: %s" % (p.returncode, p.stderr.strip()[-300:])}
    finally:
        svc.stop()


def last_json(text):
    for line in reversed(text.splitlines()):
        if line.startswith("{"):
            try:
                return json.loads(line)
            except ValueError:
                continue
    return None


def verdict(case, r):
    if r.get("guard_ended"):
        return "no: the guard ended the program at %.1f s" % r["elapsed_s"]
    if r.get("killed"):
        return "no: Esc unanswered, killed at %d s" % (case.deadline_s + 60)
    if "failed" in r:
        return "no: " + r["failed"]
    if r["guard_kills"]:
        return "no: ended when the guard killed the page, %.1f s" % r["wall_s"]
    if r["ended_itself"] and r["wall_s"] <= case.deadline_s:
        return "yes, %.1f s" % r["wall_s"]
    return "no: Esc at %.0f s, ended %.1f s later" % (r["esc_at_s"], r["after_esc_s"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, help="folder with the benchmark's executables")
    ap.add_argument("--service", help="the fake search service program (default: BIN/../tests/lumora_fake_service)")
    ap.add_argument("--cases", help="a comma-separated subset of " + ",".join(c.name for c in CASES))
    ap.add_argument("--displays", default=",".join(DISPLAYS), help="a comma-separated subset of offscreen,xvfb")
    ap.add_argument("--quick", action="store_true", help="the silent page alone, headless, 1 s page time")
    ap.add_argument("--readme", help="a file whose block between the hostile markers gets this run's report")
    args = ap.parse_args()
    binary = os.path.join(args.bin, "lumora_bench_hostile")
    service_bin = args.service or os.path.join(args.bin, "..", "tests", "lumora_fake_service")
    cases = [c for c in CASES if not args.cases or c.name in args.cases.split(",")]
    displays = [d for d in DISPLAYS if d in args.displays.split(",")]
    if args.quick:
        cases = [Case("silent", "silent result page", ["--pages-hostile", "silent"], 1, 20, 3, 1)]
        displays = ["offscreen"]
    notes = []
    results = []
    x = None
    try:
        if "xvfb" in displays:
            x = XServer()
            if not x.display:
                notes.append("under Xvfb: not run, " + x.note)
                displays.remove("xvfb")
        for c in cases:
            for d in displays:
                r = run_case(binary, service_bin, c, x.display if d == "xvfb" else None)
                results.append((c, d, r))
                sys.stderr.write("%s %s: %s\n" % (c.name, d, json.dumps(r, ensure_ascii=False)))
    finally:
        if x:
            x.stop()

    print()
    print("Hostile pages: maximum 999, %d cores; the stalling pages with PageSeconds=%d%s" %
          (os.cpu_count() or 0, 1 if args.quick else PAGE_SECONDS, " (quick mode)" if args.quick else ""))
    print("  ended: the run ended by itself within its deadline; ping: the longest the window took to answer;")
    print("  memory: the peak of the program and its browser processes above idle, resident (PSS);")
    print("  +: at least this, the window was killed before its own report; the guard kills the")
    print("  largest browser process past 3 GiB above idle, or ends the program when it holds the most")
    print()
    head = ("case", "display", "deadline", "ended", "ping (ms)", "memory (MiB)", "pictures")
    rows = []
    for c, d, r in results:
        ok = "longest_ping_ms" in r
        # A killed window's figures are those of its last report, a second or less before.
        late = "+" if r.get("killed") else ""
        rows.append((c.label, DISPLAY_LABEL[d], "%d s" % c.deadline_s, verdict(c, r),
                     "%.0f%s" % (r["longest_ping_ms"], late) if ok else "n/a",
                     "%.0f (%.0f)%s" % (r["peak_rss_above_idle"] / MIB, r["peak_pss_above_idle"] / MIB, late)
                     if ok else "n/a",
                     str(r["pictures"]) if "pictures" in r else "n/a"))
    widths = [max(len(h), *(len(row[i]) for row in rows)) if rows else len(h) for i, h in enumerate(head)]
    for row in [head] + rows:
        print("  " + "  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)).rstrip())
    print()
    for c, d, r in results:
        if r.get("guard_kills"):
            print("  %s %s: the outside guard killed a browser process %d time(s)" %
                  (c.label, DISPLAY_LABEL[d], r["guard_kills"]))
        if r.get("guard_ended"):
            print("  %s %s: the program itself held the most; the guard ended it" % (c.label, DISPLAY_LABEL[d]))
    print("  How each ended (the count panel's hint):")
    for c, d, r in results:
        print("    %s, %s: %s" % (c.label, DISPLAY_LABEL[d], r.get("hint", "n/a") or "(no hint)"))
    for note in notes:
        print("  " + note)
    if args.quick and any("longest_ping_ms" not in r for _, _, r in results):
        return 1
    return 0


BEGIN = "<!-- hostile: the report of the last full run, written by scripts/hostile --readme -->"
END = "<!-- hostile: end -->"

if __name__ == "__main__":
    tee = Tee(sys.stdout)
    sys.stdout = tee
    rc = main()
    sys.stdout = tee.out
    if "--readme" in sys.argv and sys.argv.index("--readme") + 1 < len(sys.argv) and "--quick" not in sys.argv:
        write_readme(sys.argv[sys.argv.index("--readme") + 1], "".join(tee.parts), BEGIN, END)
    sys.exit(rc)
