#!/usr/bin/env python3
"""Runs a program under the system-call filter of a unit file, built the way
systemd builds it for SystemCallFilter= and SystemCallErrorNumber=: the calls
of the allow lines, less those of the deny ("~") lines, and every other call
failing with the unit's error number (the process is killed when the unit
names none).

    syscall_filter.py UNIT PROGRAM [ARGUMENT...]

The sets (@system-service, ...) are expanded with systemd-analyze
syscall-filter; the filter is loaded with libseccomp (python3-seccomp), and
the program started with exec, so it runs in this process. Exit status 77:
the unit has no SystemCallFilter= or a tool is missing."""
import errno
import os
import subprocess
import sys

SKIP = 77
# What systemd allows with every filter: exec and exit, and querying the
# time and sleeping.
ALWAYS = {"execve", "exit", "exit_group", "getrlimit", "rt_sigreturn", "sigreturn", "clock_getres",
          "clock_getres_time64", "clock_gettime", "clock_gettime64", "clock_nanosleep", "clock_nanosleep_time64",
          "gettimeofday", "nanosleep", "time"}


def unit_values(path, key):
    values = []
    with open(path, encoding="utf-8") as unit:
        for line in unit:
            line = line.strip()
            if line.startswith(key + "="):
                values.append(line[len(key) + 1:])
    return values


def expand(name, groups, seen):
    """The system calls a name stands for: itself, or a set's members."""
    if not name.startswith("@"):
        return {name}
    if name in seen:
        return set()
    seen.add(name)
    calls = set()
    for member in groups.get(name, []):
        calls |= expand(member, groups, seen)
    return calls


def syscall_sets():
    """Every set systemd knows, with its members (calls and sets)."""
    listing = subprocess.run(["systemd-analyze", "syscall-filter"], check=True, capture_output=True, text=True).stdout
    groups, current = {}, None
    for raw in listing.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if not raw.startswith((" ", "\t")) and line.startswith("@"):
            current = line
            groups[current] = []
        elif current is not None:
            groups[current].append(line)
    return groups


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    unit, program = sys.argv[1], sys.argv[2:]
    rules = unit_values(unit, "SystemCallFilter")
    if not rules:
        print("syscall_filter: the unit has no SystemCallFilter=", file=sys.stderr)
        return SKIP
    try:
        import seccomp
        groups = syscall_sets()
    except (ImportError, OSError, subprocess.CalledProcessError) as e:
        print(f"syscall_filter: {e}", file=sys.stderr)
        return SKIP

    allowed, denied = set(), set()
    for rule in rules:
        target = denied if rule.startswith("~") else allowed
        for name in rule.lstrip("~").split():
            if ":" in name:
                print(f"syscall_filter: per-call error numbers ({name}) are not supported here", file=sys.stderr)
                return 2
            target |= expand(name, groups, set())

    numbers = unit_values(unit, "SystemCallErrorNumber")
    if numbers:
        code = getattr(errno, numbers[-1], None)
        if code is None:
            print(f"syscall_filter: unknown error number {numbers[-1]}", file=sys.stderr)
            return 2
        default = seccomp.ERRNO(code)
    else:
        default = seccomp.KILL_PROCESS
    calls = seccomp.SyscallFilter(defaction=default)
    for name in sorted((allowed - denied) | ALWAYS):
        try:
            calls.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError):
            pass  # a call this architecture does not have
    calls.load()
    os.execvp(program[0], program)


if __name__ == "__main__":
    sys.exit(main())
