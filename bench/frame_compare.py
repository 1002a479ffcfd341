#!/usr/bin/env python3
"""The engine's frame against the frame floor, in one run, frame by frame.

For every N, the minimal floor (frame_floor --minimal), the floor and
engine_frame are started side by side and paced: one frame of each in turn,
so that a busy shared machine weighs on all three alike. Each program times a
frame from its go-ahead to its present. Prints, per N, the median frame time
of each, the engine's against the floor (its own overhead) and against the
minimal floor (how much of the frame the textures' format and anisotropy
cost the rasteriser), as a table.

With --textures it runs the floor's four texture variants the same way
instead: as the game loads them, RGBA8 instead of DXT1, anisotropy 1 instead
of the GL's largest, and both (the minimal floor); for the ground alone
(N = 0) and under many sprites.

Usage (from the repository root, on a display or under xvfb-run):
  xvfb-run -a -s "-screen 0 1280x1024x24" bench/frame_compare.py [bench-dir] [frames-scale] [--textures]
"""

import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# N, frames timed, frames to warm up: a software rasteriser needs seconds for
# a frame of 100000 sprites.
COUNTS = [(10, 200, 20), (1000, 60, 5), (10000, 20, 3), (100000, 10, 2)]
TEXTURE_COUNTS = [(0, 40, 5), (10000, 10, 2)]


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


def medians(commands, entities, frames, warmup):
    """Median frame time of each command, paced one frame of each in turn."""
    processes = {name: start(command, entities) for name, command in commands.items()}
    times = {name: [] for name in commands}
    for i in range(warmup + frames):
        for name, process in processes.items():
            ms = frame(process)
            if i >= warmup:
                times[name].append(ms)
    for process in processes.values():
        stop(process)
    return {name: statistics.median(values) for name, values in times.items()}


def main():
    args = [arg for arg in sys.argv[1:] if arg != "--textures"]
    textures = len(args) < len(sys.argv) - 1
    bench = args[0] if len(args) > 0 else os.path.join(ROOT, "build-perf", "bench")
    scale = float(args[1]) if len(args) > 1 else 1.0
    floor = os.path.join(bench, "frame_floor")
    if textures:
        commands = {"floor": [floor], "rgba8": [floor, "--rgba8"], "anisotropy 1": [floor, "--anisotropy-1"],
                    "minimal": [floor, "--minimal"]}
        print("| N | frames | floor ms | RGBA8 ms | anisotropy 1 ms | minimal floor ms | floor / minimal floor |")
        print("|---:|---:|---:|---:|---:|---:|---:|")
        for entities, frames, warmup in TEXTURE_COUNTS:
            frames = max(3, int(frames * scale))
            ms = medians(commands, entities, frames, warmup)
            print(f"| {entities} | {frames} | {ms['floor']:.2f} | {ms['rgba8']:.2f} | {ms['anisotropy 1']:.2f} | "
                  f"{ms['minimal']:.2f} | {ms['floor'] / ms['minimal']:.1f} |", flush=True)
        return
    commands = {"minimal": [floor, "--minimal"], "floor": [floor], "engine": [os.path.join(bench, "engine_frame")]}
    print("| N | frames | minimal floor ms | floor ms | engine ms | engine / floor | engine / minimal floor |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for entities, frames, warmup in COUNTS:
        frames = max(3, int(frames * scale))
        ms = medians(commands, entities, frames, warmup)
        print(f"| {entities} | {frames} | {ms['minimal']:.2f} | {ms['floor']:.2f} | {ms['engine']:.2f} | "
              f"{ms['engine'] / ms['floor']:.3f} | {ms['engine'] / ms['minimal']:.1f} |", flush=True)


if __name__ == "__main__":
    main()
