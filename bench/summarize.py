#!/usr/bin/env python3
"""Prints the download benchmark's table from the measurements bench/run
recorded.

    summarize.py RESULTS_TSV

Each line of RESULTS_TSV is tab-separated:
    chapters scheme case run wall_seconds peak_rss_kb load ok fetches sampled
where case is "cli", "curl1" (one curl process, one connection) or "curlN"
(one curl process per page); fetches is the number of pages the run would
fetch for the whole novel and sampled the number it really fetched (curlN
may time a sample and extrapolate). ok is 1 for a run that did what it had
to (exit status, output bytes, one connection ...), else 0.
"""

import statistics
import sys
from collections import defaultdict

CASES = {
    "cli": "(a) marrowleaf-cli download",
    "curl1": "(b) one curl, one connection",
    "curlN": "(c) one curl per page",
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runs = defaultdict(list)
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.strip():
                continue
            chapters, scheme, case, _run, wall, rss, load, ok, fetches, sampled = (
                line.rstrip("\n").split("\t"))
            runs[(int(chapters), scheme, case)].append({
                "wall": float(wall), "rss": int(rss), "load": float(load),
                "ok": ok == "1", "fetches": int(fetches), "sampled": int(sampled),
            })

    def order(key):
        return (key[0], key[1] != "http", list(CASES).index(key[2]))

    # Medians first: every row's ratio needs its (b) row.
    medians = {}
    for key, rs in runs.items():
        good = [r for r in rs if r["ok"]]
        if good:
            # Sampled runs are scaled to the whole novel.
            medians[key] = statistics.median(
                r["wall"] * r["fetches"] / r["sampled"] for r in good)

    header = (f"{'chapters':>8}  {'scheme':6}  {'case':30}  {'runs':>4}  "
              f"{'wall s':>8}  {'ms/page':>7}  {'peak MB':>7}  {'load':>9}  "
              f"{'÷(b)':>5}  note")
    print(header)
    print("-" * len(header))
    for key in sorted(runs, key=order):
        chapters, scheme, case = key
        rs = runs[key]
        good = [r for r in rs if r["ok"]]
        notes = []
        if len(good) < len(rs):
            notes.append(f"{len(rs) - len(good)} run(s) FAILED")
        if not good:
            print(f"{chapters:>8}  {scheme:6}  {CASES[case]:30}  {len(rs):>4}  "
                  f"{'-':>8}  {'-':>7}  {'-':>7}  {'-':>9}  {'-':>5}  "
                  + "; ".join(notes))
            continue
        wall = medians[key]
        rss = statistics.median(r["rss"] for r in good) / 1024
        loads = [r["load"] for r in good]
        fetches = good[0]["fetches"]
        if good[0]["sampled"] < fetches:
            notes.append(f"timed {good[0]['sampled']} of {fetches} pages, "
                         "scaled up")
        base = medians.get((chapters, scheme, "curl1"))
        ratio = f"{wall / base:5.2f}" if base else "    -"
        print(f"{chapters:>8}  {scheme:6}  {CASES[case]:30}  {len(good):>4}  "
              f"{wall:8.3f}  {1000 * wall / fetches:7.3f}  {rss:7.1f}  "
              f"{min(loads):4.2f}-{max(loads):<4.2f}  {ratio}  "
              + "; ".join(notes))

    print()
    for (chapters, scheme, case), wall in sorted(medians.items()):
        if case != "cli":
            continue
        base = medians.get((chapters, scheme, "curl1"))
        if base:
            print(f"ratio (a)/(b), {scheme}, {chapters} chapters: "
                  f"{wall / base:.3f}")


if __name__ == "__main__":
    main()
