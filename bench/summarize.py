#!/usr/bin/env python3
"""Prints the download benchmark's table from the measurements bench/run
recorded.

    summarize.py RESULTS_TSV

Each line of RESULTS_TSV is tab-separated:
    chapters scheme case run wall_seconds peak_rss_kb load ok fetches sampled
where case is "cli", "cli-noshelf" (the same without the bookshelf), "curl1"
(one curl process, one connection) or "curlN" (one curl process per page); fetches is the number of pages the run would
fetch for the whole novel and sampled the number it really fetched (curlN
may time a sample and extrapolate). ok is 1 for a run that did what it had
to (exit status, output bytes, one connection ...), else 0.
"""

import statistics
import sys
from collections import defaultdict

CASES = {
    "cli": "(a) marrowleaf-cli download",
    "cli-noshelf": "(a') the same, --no-bookshelf",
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
            chapters, scheme, case, run, wall, rss, load, ok, fetches, sampled = (
                line.rstrip("\n").split("\t"))
            runs[(int(chapters), scheme, case)].append({
                "run": run, "wall": float(wall), "rss": int(rss), "load": float(load),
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
        if not case.startswith("cli"):
            continue
        base = medians.get((chapters, scheme, "curl1"))
        if not base:
            continue
        label = "(a)/(b)" if case == "cli" else "(a')/(b)"
        paired = paired_ratio(runs[(chapters, scheme, case)],
                              runs[(chapters, scheme, "curl1")])
        print(f"ratio {label}, {scheme}, {chapters} chapters: {wall / base:.3f}"
              + (f" (median of the runs' own ratios: {paired:.3f})" if paired else ""))
    for (chapters, scheme, case), wall in sorted(medians.items()):
        bare = medians.get((chapters, scheme, "cli-noshelf"))
        if case == "cli" and bare:
            paired = paired_ratio(runs[(chapters, scheme, "cli")],
                                  runs[(chapters, scheme, "cli-noshelf")])
            print(f"bookshelf's share, {scheme}, {chapters} chapters: "
                  f"{100 * (wall / bare - 1):+.1f} %"
                  + (f" (runs' own: {100 * (paired - 1):+.1f} %)" if paired else ""))


def paired_ratio(first, second):
    """The median of first/second over the runs both measured, one run
    after the other under the same load; None without such pairs."""
    walls = {r["run"]: r["wall"] for r in second if r["ok"]}
    ratios = [r["wall"] / walls[r["run"]] for r in first
              if r["ok"] and walls.get(r["run"])]
    return statistics.median(ratios) if ratios else None

if __name__ == "__main__":
    main()
