#!/usr/bin/env python3
"""Plots download progress over time, ours against curl, from the CSV scripts/bench.sh writes.

Usage: plot_progress.py PROGRESS.csv OUT.png [TITLE]
CSV columns: tool, seconds since the run's start, bytes on disk.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    series = {}
    with open(sys.argv[1], newline="") as f:
        for row in csv.DictReader(f):
            t, b = series.setdefault(row["tool"], ([], []))
            t.append(float(row["seconds"]))
            b.append(int(row["bytes"]) / (1 << 20))
    fig, ax = plt.subplots(figsize=(7, 4), dpi=110)
    for tool, (t, b) in sorted(series.items()):
        ax.plot(t, b, label=f"{tool} ({t[-1]:.2f} s)" if t else tool, linewidth=1.6)
    ax.set_xlabel("seconds since start")
    ax.set_ylabel("MiB on disk")
    ax.set_title(sys.argv[3] if len(sys.argv) > 3 else "download progress")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
