#!/usr/bin/env python3
"""One case of the table of bad inputs: runs `lumvane-render --stats` on a file and
checks how it ends.

usage: check_bad_input.py RENDER FILE EXIT [ENV] [EXPECT ...]

EXIT is the exit status the run must have; it must never end by a signal. ENV is
NAME=VALUE[,NAME=VALUE] for the run's environment, or "-". Each EXPECT is a line that
must stand in the run's standard error (the messages), or with "out:" in front, in its
standard output (the statistics); with "!" in front, a line that must not stand there;
with "^" (behind those), the beginning of such a line.
The run's folder is the file's, so that the names it inlines are found there.

A FILE whose name ends in ".gen" is made for the run, in a folder of its own, by the
generator of that name below (the large inputs, and names that are not files); those
in DRAWN are drawn into a small picture as well, since their hang would be there. A
generated case that takes longer than its limit fails as a hang: quadratic work on them
takes minutes, where they take a second or two (the blank bomb some more, inflating
4 GiB). LUMVANE_HANG_SECONDS sets another limit for every case (slow builds).
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

HEADER = "#VRML V1.0 ascii\n"


def write(path, text):
    with open(path, "w") as out:
        out.write(text)


def fan(folder, triangles, shared):
    """A disc of triangles round the origin that all share one centre vertex (shared), or
    a low cone whose triangles each have a copy of their own of its tip."""
    rim = ["%.6f %.6f 0" % (math.cos(6.283185307 * i / triangles),
                            math.sin(6.283185307 * i / triangles)) for i in range(triangles)]
    centres = 1 if shared else triangles
    # The copies make a low cone, so that the faces at the point differ in direction.
    points = ["0 0 0" if shared else "0 0 0.2"] * centres + rim
    faces = []
    for i in range(triangles):
        centre = 0 if shared else i
        faces.append("%d,%d,%d,-1" % (centre, centres + i, centres + (i + 1) % triangles))
    path = os.path.join(folder, "scene.wrl")
    write(path, HEADER + "Separator {\nShapeHints { creaseAngle 1 }\nCoordinate3 { point [\n" +
          ",\n".join(points) + "]\n}\nIndexedFaceSet { coordIndex [\n" + ",\n".join(faces) +
          "]\n}\n}\n")
    return path


DRAWN = {"disc_shared_vertex", "disc_point_copies"}
HANG_SECONDS = {"blank_bomb": 120}


def gen_disc_shared_vertex(folder):
    return fan(folder, 300000, True)


def gen_disc_point_copies(folder):
    return fan(folder, 100000, False)


def gen_one_large_face(folder):
    corners = 300000
    # A circle with a notch cut into every 100th corner: not convex, so that corners are
    # tested against the others.
    points = []
    for i in range(corners):
        r = 0.9 if i % 100 == 0 else 1.0
        a = 6.283185307 * i / corners
        points.append("%.7f %.7f 0" % (r * math.cos(a), r * math.sin(a)))
    path = os.path.join(folder, "scene.wrl")
    write(path, HEADER + "Separator {\nCoordinate3 { point [\n" + ",\n".join(points) +
          "]\n}\nIndexedFaceSet { coordIndex [\n" +
          ",".join(str(i) for i in range(corners)) + ",-1]\n}\n}\n")
    return path


def gen_fifo(folder):
    path = os.path.join(folder, "scene.wrl")
    os.mkfifo(path)
    return path


def gen_inline_fifo(folder):
    os.mkfifo(os.path.join(folder, "pipe.wrl"))
    path = os.path.join(folder, "scene.wrl")
    write(path, HEADER + "WWWInline { name \"pipe.wrl\" }\nCube { }\n")
    return path


def gen_folder(folder):
    path = os.path.join(folder, "scene.wrl")
    os.mkdir(path)
    return path


def gen_missing(folder):
    return os.path.join(folder, "scene.wrl")


def gen_text_bomb(folder):
    """A gzip file that inflates to 8 MiB of nodes on one line."""
    path = os.path.join(folder, "scene.wrl.gz")
    with open(path, "wb") as raw:
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        raw.write(packer.compress(HEADER.encode() + b"Group { " + b"Info { } " * (1 << 20)))
        raw.write(packer.compress(b"}\n"))
        raw.write(packer.flush())
    return path


def gen_many_cubes(folder):
    """200,000 Cubes, for a memory limit that some thousands of them reach."""
    path = os.path.join(folder, "scene.wrl")
    write(path, HEADER + "".join("Separator { Translation { translation %d 0 0 } Cube { } }\n" % i
                                 for i in range(200000)))
    return path


def gen_inline_fan_out(folder):
    """20 inlines of a file of 20 inlines of a file of 300 Cubes: 120,000 Cubes."""
    write(os.path.join(folder, "leaf.wrl"), HEADER + "".join(
        "Separator { Translation { translation %d 0 0 } Cube { } }\n" % i for i in range(300)))
    write(os.path.join(folder, "fan.wrl"), HEADER + 'WWWInline { name "leaf.wrl" }\n' * 20)
    path = os.path.join(folder, "scene.wrl")
    write(path, HEADER + 'WWWInline { name "fan.wrl" }\n' * 20)
    return path


def gen_blank_bomb(folder):
    """A gzip file of some MB that inflates to 4 GiB of blanks between two nodes."""
    path = os.path.join(folder, "scene.wrl.gz")
    blanks = b" " * (1 << 24)
    with open(path, "wb") as raw:
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        raw.write(packer.compress(HEADER.encode() + b"Cube { }\n"))
        for _ in range(256):
            raw.write(packer.compress(blanks))
        raw.write(packer.compress(b"\nSphere { }\n"))
        raw.write(packer.flush())
    return path


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    render, path, status = argv[1], argv[2], int(argv[3])
    made, drawn = None, []
    if path.endswith(".gen"):
        made = tempfile.mkdtemp(prefix="lumvane-bad-input-")
        name = os.path.basename(path)[:-4]
        path = globals()["gen_" + name](made)
        if name in DRAWN:
            drawn = ["--out", os.path.join(made, "picture.png"), "--size", "64x48"]
    try:
        limit = None
        if made:
            limit = float(os.environ.get("LUMVANE_HANG_SECONDS", HANG_SECONDS.get(name, 30)))
        return check(render, path, status, argv, drawn, limit)
    finally:
        if made:
            shutil.rmtree(made)


def check(render, path, status, argv, drawn, limit):
    env = dict(os.environ)
    if len(argv) > 4 and argv[4] != "-":
        for pair in argv[4].split(","):
            name, _, value = pair.partition("=")
            env[name] = value
    # No settings file of the developer's: the defaults.
    command = [render, "--stats", "--settings", os.devnull] + drawn + [os.path.basename(path)]
    try:
        run = subprocess.run(command, cwd=os.path.dirname(os.path.abspath(path)), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
    except subprocess.TimeoutExpired:
        print("%s: still running after %g s (a hang)" % (path, limit))
        return 1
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
        if line.startswith("^"):
            found = any(l.startswith(line[1:]) for l in lines)
        else:
            found = line in lines
        if found == negate:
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
