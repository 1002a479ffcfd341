#!/usr/bin/env python3
"""Start-up of the game to its "Ready" line on the bundled data, and where the
time goes, from the time stamps of its own log lines.

Runs the program several times from the repository root, ends each run once
"Ready" is logged, and prints the median of every phase as a table. Needs a
display: run it under xvfb-run -a -s "-screen 0 1280x1024x24".

Usage: bench/startup.py [runs] [program]   (defaults: 7, build-perf/Quernwick)
"""

import datetime
import os
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each phase ends at the first log message that starts with its text; the
# first phase starts when the process is launched.
PHASES = [
    ("settings, logging, data sources", "Logging with level"),
    ("SDL, window and GL context", "Created window with OpenGL"),
    ("controller mappings, resource service, pools", "Creating rendeding service"),
    ("renderer made, GL limits read", "Loading imagesets from"),
    ("image set 'characters': decode and DXT1 compression", "Loading 18 images for tileset"),
    ("image set 'tiles': decode, DXT1 compression, mipmaps", "Loading shaders"),
    ("shader builds (two programs)", "Loading level"),
    ("level file read, tiles merged and uploaded", "Loaded "),
    ("GL state, physics world", "Setting renderer config"),
    ("projection, systems, first entities", "Ready"),
]


def stamp(line):
    """Seconds since midnight of a log line's time stamp, "[%D %H/%M/%S:%f]"."""
    inside = line[line.index("[") + 1:line.index("]")]
    clock = inside.split(" ")[1]
    hours, minutes, rest = clock.split("/")
    seconds, micros = rest.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + int(seconds) + int(micros) / 1e6


def message(line):
    text = line[line.index("]") + 2:]
    return text[text.index(") ") + 2:] if text.startswith("(") else text


def run_once(program):
    now = datetime.datetime.now()
    launched = now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6
    process = subprocess.Popen([program], cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ends = {}
    for line in process.stdout:
        if "[" not in line:
            continue
        text = message(line.rstrip("\n"))
        for name, marker in PHASES:
            if name not in ends and text.startswith(marker):
                ends[name] = stamp(line)
        if text == "Ready":
            break
    process.send_signal(signal.SIGTERM)
    process.communicate(timeout=60)
    durations = {}
    start = launched
    for name, _ in PHASES:
        durations[name] = (ends[name] - start) * 1000.0
        start = ends[name]
    durations["total"] = (ends["projection, systems, first entities"] - launched) * 1000.0
    return durations


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    program = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build-perf", "Quernwick")
    results = []
    for _ in range(runs):
        results.append(run_once(program))
        time.sleep(0.2)
    print(f"| phase (median of {runs} runs) | ms |")
    print("|---|---:|")
    for name in [name for name, _ in PHASES] + ["total"]:
        value = statistics.median(r[name] for r in results)
        label = "**launch to Ready**" if name == "total" else name
        print(f"| {label} | {value:.1f} |")


if __name__ == "__main__":
    main()
