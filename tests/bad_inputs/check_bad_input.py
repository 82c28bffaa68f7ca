#!/usr/bin/env python3
"""One case of the table of bad inputs: runs `lumvane-render --stats` on a file and
checks how it ends.

usage: check_bad_input.py RENDER FILE EXIT [ENV] [EXPECT ...]

EXIT is the exit status the run must have; it must never end by a signal. ENV is
NAME=VALUE[,NAME=VALUE] for the run's environment, or "-". Each EXPECT is a line that
must stand in the run's standard error (the messages), or with "out:" in front, in its
standard output (the statistics); with "!" in front, a line that must not stand there.
The run's folder is the file's, so that the names it inlines are found there.
"""
import os
import subprocess
import sys


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    render, path, status = argv[1], argv[2], int(argv[3])
    env = dict(os.environ)
    if len(argv) > 4 and argv[4] != "-":
        for pair in argv[4].split(","):
            name, _, value = pair.partition("=")
            env[name] = value
    # No settings file of the developer's: the defaults.
    command = [render, "--stats", "--settings", os.devnull, os.path.basename(path)]
    run = subprocess.run(command, cwd=os.path.dirname(os.path.abspath(path)), env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = run.stdout.decode("utf-8", "replace").splitlines()
    err = run.stderr.decode("utf-8", "replace").splitlines()
    failures = []
    if run.returncode < 0:
        failures.append("ended by signal %d" % -run.returncode)
    elif run.returncode != status:
        failures.append("exit status %d, expected %d" % (run.returncode, status))
    for expect in argv[5:]:
        negate = expect.startswith("!")
        if negate:
            expect = expect[1:]
        lines, where = (out, "output") if expect.startswith("out:") else (err, "messages")
        line = expect[4:] if expect.startswith("out:") else expect
        if (line in lines) == negate:
            failures.append("%s %s: %r" % (where, "has" if negate else "lacks", line))
    if failures:
        print("%s:" % path)
        for failure in failures:
            print("  " + failure)
        print("--- output ---\n" + "\n".join(out[:40]))
        print("--- messages (first 40) ---\n" + "\n".join(err[:40]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
