#!/usr/bin/env python3
"""Times commands in interleaved rounds, for bench/run.sh.

    interleave.py ROUNDS STATS @NAME [cwd=DIR] [rm=PATH]... PROGRAM [ARG]... [@NAME ...]

Each round runs every command once, the order rotated by one each round so
that every command takes every place equally often; one untimed round warms
the page cache first. Before each run, untimed: the files given with rm= are
removed (relative to the command's directory) and the file systems synced, so
that no run pays for another's writeback. A run is timed from its spawn to
its exit with the monotonic clock; standard input and output are /dev/null,
standard error is kept and shown if the run fails (which fails the
benchmark).

Prints a Markdown table (fastest, median and slowest wall-clock time, and the
median CPU time, user and system, of each command) and writes STATS: one line
per command, NAME, fastest ms and median ms, separated by tabs. Python 3
standard library only.
"""

import os
import shutil
import statistics
import sys
import time


def parse(args):
    commands = []
    for arg in args:
        if arg.startswith("@") and (not commands or commands[-1]["argv"]):
            commands.append({"name": arg[1:], "cwd": ".", "rm": [], "argv": []})
        elif not commands:
            sys.exit(f"interleave.py: expected @NAME, got {arg!r}")
        elif not commands[-1]["argv"] and arg.startswith("cwd="):
            commands[-1]["cwd"] = arg[4:]
        elif not commands[-1]["argv"] and arg.startswith("rm="):
            commands[-1]["rm"].append(arg[3:])
        else:
            commands[-1]["argv"].append(arg)
    for command in commands:
        if not command["argv"]:
            sys.exit(f"interleave.py: no program for {command['name']!r}")
        program = shutil.which(command["argv"][0])
        if program is None:
            sys.exit(f"interleave.py: {command['argv'][0]} not found")
        command["program"] = os.path.abspath(program)
        command["cwd"] = os.path.abspath(command["cwd"])
    return commands


def run(command, null_in, null_out, err):
    """Runs one command; returns (wall ns, CPU ns) or exits on failure."""
    for path in command["rm"]:
        try:
            os.unlink(os.path.join(command["cwd"], path))
        except FileNotFoundError:
            pass
    os.ftruncate(err, 0)
    os.lseek(err, 0, os.SEEK_SET)
    os.chdir(command["cwd"])
    os.sync()
    actions = [
        (os.POSIX_SPAWN_DUP2, null_in, 0),
        (os.POSIX_SPAWN_DUP2, null_out, 1),
        (os.POSIX_SPAWN_DUP2, err, 2),
    ]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(command["program"], command["argv"], os.environ,
                         file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter_ns() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        os.lseek(err, 0, os.SEEK_SET)
        message = os.read(err, 1 << 16).decode(errors="replace")
        sys.exit(f"interleave.py: {command['name']} failed with status {code}:\n{message}")
    return wall, round((usage.ru_utime + usage.ru_stime) * 1e9)


def ms(ns):
    value = ns / 1e6
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    stats_path = os.path.abspath(sys.argv[2])
    commands = parse(sys.argv[3:])
    null_in = os.open(os.devnull, os.O_RDONLY)
    null_out = os.open(os.devnull, os.O_WRONLY)
    err_path = os.path.abspath("interleave.err")
    err = os.open(err_path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600)
    walls = {c["name"]: [] for c in commands}
    cpus = {c["name"]: [] for c in commands}
    for index in range(rounds + 1):
        shift = index % len(commands)
        for command in commands[shift:] + commands[:shift]:
            wall, cpu = run(command, null_in, null_out, err)
            if index > 0:  # round 0 warms up
                walls[command["name"]].append(wall)
                cpus[command["name"]].append(cpu)
    os.close(err)
    os.unlink(err_path)

    print(f"| Command | Fastest [ms] | Median [ms] | Slowest [ms] | CPU median [ms] |")
    print("|:---|---:|---:|---:|---:|")
    with open(stats_path, "w") as stats:
        for command in commands:
            name = command["name"]
            times = walls[name]
            print(f"| {name} | {ms(min(times))} | {ms(statistics.median(times))} | "
                  f"{ms(max(times))} | {ms(statistics.median(cpus[name]))} |")
            stats.write(f"{name}\t{min(times) / 1e6:.4f}\t"
                        f"{statistics.median(times) / 1e6:.4f}\n")


if __name__ == "__main__":
    main()
