#!/usr/bin/env python3
"""The engine's frame against the frame floor, in one run, frame by frame.

For every N, frame_floor and engine_frame are started side by side and paced:
one frame of the floor, then one frame of the engine, and so on, so that a
busy shared machine weighs on both alike. Each program times a frame from its
go-ahead to its present. Prints, per N, the median frame time of each and the
ratio of the medians, as a table.

Usage (from the repository root, on a display or under xvfb-run):
  xvfb-run -a -s "-screen 0 1280x1024x24" bench/frame_compare.py [bench-dir] [frames-scale]
"""

import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# N, frames timed, frames to warm up: a software rasteriser needs seconds for
# a frame of 100000 sprites.
COUNTS = [(10, 200, 20), (1000, 60, 5), (10000, 20, 3), (100000, 10, 2)]


def start(program, entities):
    return subprocess.Popen([program, str(entities), "--paced"], cwd=ROOT, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, bufsize=1)


def frame(process):
    process.stdin.write("go\n")
    process.stdin.flush()
    while True:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError(f"{process.args[0]} ended early")
        if line.startswith("frame "):
            return float(line.split()[1])


def stop(process):
    process.stdin.write("stop\n")
    process.stdin.close()
    process.wait(timeout=120)
    if process.returncode != 0:
        raise RuntimeError(f"{process.args[0]} failed with status {process.returncode}")


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-perf", "bench")
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    print("| N | frames | floor ms | engine ms | engine / floor |")
    print("|---:|---:|---:|---:|---:|")
    for entities, frames, warmup in COUNTS:
        frames = max(3, int(frames * scale))
        floor = start(os.path.join(bench, "frame_floor"), entities)
        engine = start(os.path.join(bench, "engine_frame"), entities)
        times = {"floor": [], "engine": []}
        for i in range(warmup + frames):
            for name, process in (("floor", floor), ("engine", engine)):
                ms = frame(process)
                if i >= warmup:
                    times[name].append(ms)
        stop(floor)
        stop(engine)
        floor_ms = statistics.median(times["floor"])
        engine_ms = statistics.median(times["engine"])
        print(f"| {entities} | {frames} | {floor_ms:.2f} | {engine_ms:.2f} | {engine_ms / floor_ms:.3f} |", flush=True)


if __name__ == "__main__":
    main()
