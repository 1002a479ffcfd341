#!/usr/bin/env python3
"""The engine's frame against the frame floor, in one run, frame by frame.

For every N, the minimal floor (frame_floor --minimal), the floor and
engine_frame are started side by side and paced: one frame of each in turn,
so that a busy shared machine weighs on all three alike. Each program times a
frame from its go-ahead to its present. Prints, per N, the median frame time
of each, the engine's against the floor (its own overhead) and against the
minimal floor (how much of the frame the textures' format and anisotropy
cost the rasteriser), as a table.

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


def start(command, entities):
    return subprocess.Popen([command[0], str(entities), "--paced"] + command[1:], cwd=ROOT, stdin=subprocess.PIPE,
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
    floor = os.path.join(bench, "frame_floor")
    commands = {"minimal": [floor, "--minimal"], "floor": [floor], "engine": [os.path.join(bench, "engine_frame")]}
    print("| N | frames | minimal floor ms | floor ms | engine ms | engine / floor | engine / minimal floor |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for entities, frames, warmup in COUNTS:
        frames = max(3, int(frames * scale))
        processes = {name: start(command, entities) for name, command in commands.items()}
        times = {name: [] for name in commands}
        for i in range(warmup + frames):
            for name, process in processes.items():
                ms = frame(process)
                if i >= warmup:
                    times[name].append(ms)
        for process in processes.values():
            stop(process)
        minimal_ms, floor_ms, engine_ms = (statistics.median(times[name]) for name in ("minimal", "floor", "engine"))
        print(f"| {entities} | {frames} | {minimal_ms:.2f} | {floor_ms:.2f} | {engine_ms:.2f} | "
              f"{engine_ms / floor_ms:.3f} | {engine_ms / minimal_ms:.1f} |", flush=True)


if __name__ == "__main__":
    main()
