#!/usr/bin/env python3
"""A second, independent implementation of Lumvane's scene text preparation.

It reads a scene file the way the viewer does (gzip or plain, in 4096-byte chunks),
cuts the text into words (quoted strings included) with one regular expression,
resolves DEF/USE by plain recursion over that word list, splits each Switch into its
children and checks the header. It is deliberately written differently from the C++ code (word list instead
of cursors, no index, no reuse of earlier copies), so that the two can check each
other.

    prepare_model.py SCENE
        print the prepared text (exit 0 for a V1.0 or V1.1 header, else 1)

    prepare_model.py --check RENDER CORPUS FIXTURES
        run `RENDER --prepared` on every .wrl and .wrl.gz file under CORPUS (skipped
        with a message when absent) and FIXTURES, and on a few hundred generated
        scenes, and compare its output bytes and exit status with this model. Every
        file of CORPUS must have a V1.0 header and prepare.
"""

import bisect
import gzip
import os
import random
import re
import subprocess
import sys
import tempfile
import zlib

CHUNK = 4096
WORD_LIMIT = 255
STRING_LIMIT = 65536
HEADERS = {b"#VRML V1.0 ascii": 1, b"#VRML V1.1 ascii": 2}
V2_HEADER = b"#VRML V2.0"
BYTE_ORDER_MARK = b"\xef\xbb\xbf"

# A token is, in this order: a quoted string with its closing quote ("\" takes the next
# byte with it); a quote that is never closed, which takes the rest of its line (a "\"
# in front of the line break or the end is dropped); a word, a run of anything but
# zero, blanks, commas, "#" and brackets (a quote inside a word is part of it); a
# bracket alone; a comment, from "#" to the next line feed or carriage return. Whatever
# else the text holds (blanks, commas, line breaks) only separates.
TOKEN = re.compile(rb'"(?:\\.|[^"\\])*"'
                   rb'|"((?:\\[^\r\n]|[^\\\r\n])*)\\?'
                   rb"|[^\x00 \t\n\r,#{}\[\]]+|[{}\[\]]|#[^\n\r]*", re.S)
ATOI = re.compile(rb"[ \t\n\v\f\r]*([+-]?)([0-9]*)")
ORDINARY = re.compile(rb"[^\x00 \t\n\r,#{}\[\]]")


class PrepFailure(Exception):
    pass


# ---------------------------------------------------------------- reading


def decompressed(data):
    """The bytes that zlib's gzread delivers for a file."""
    if data[:2] != b"\x1f\x8b":
        return data
    out = []
    rest = data
    while rest[:2] == b"\x1f\x8b":
        member = zlib.decompressobj(wbits=31)
        try:
            out.append(member.decompress(rest))
        except zlib.error as e:
            raise PrepFailure("bad compressed data: %s" % e)
        if not member.eof:
            raise PrepFailure("compressed file ends early")
        rest = member.unused_data
    return b"".join(out)  # anything behind the last member is ignored


def read_scene(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise PrepFailure(str(e))
    data = decompressed(data)
    kept = b"".join(data[i:i + CHUNK] for i in range(0, len(data), CHUNK)
                    if data[i] != 0)
    end = kept.find(b"\x00")
    return kept if end < 0 else kept[:end]


# ---------------------------------------------------------------- words


def header_end(text):
    ends = [i for i in (text.find(b"\n"), text.find(b"\r")) if i >= 0]
    return min(ends) if ends else len(text)


class Word(bytes):
    """A word as compared (its first WORD_LIMIT bytes as read), with what is written of
    it: the word and a blank, or for a quoted string that is cut or never closed, its
    kept bytes between two quotes."""

    def __new__(cls, match):
        word = bytes.__new__(cls, match.group()[:WORD_LIMIT])
        whole = match.group()
        if whole[:1] != b'"':
            word.written = b"}\n" if whole == b"}" else word + b" "
            return word
        closed = match.group(1) is None
        inside = whole[1:-1] if closed else match.group(1)
        kept = string_kept(inside)
        word.closed, word.cut = closed, kept < len(inside)
        word.written = (whole if closed and not word.cut else b'"' + inside[:kept] + b'"') + b" "
        return word


def string_kept(inside):
    """How many bytes of a string's inside are kept: all, or as many as fit the limit
    without parting a "\\" from the byte it takes."""
    if len(inside) <= STRING_LIMIT:
        return len(inside)
    at = 0
    while True:
        step = 2 if inside[at:at + 1] == b"\\" and at + 1 < len(inside) else 1
        if at + step > STRING_LIMIT:
            return at
        at += step


def word_list(text, start):
    """The words from start on, comments left out."""
    return [Word(m) for m in TOKEN.finditer(text, start) if m.group()[:1] != b"#"]


def next_word(text, pos):
    for m in TOKEN.finditer(text, pos):
        if m.group()[:1] != b"#":
            return Word(m), m.end()
    return None, len(text)


def emit(word):
    return word.written


# ---------------------------------------------------------------- DEF and USE


def references_pass(text):
    if text.startswith(BYTE_ORDER_MARK):
        text = text[len(BYTE_ORDER_MARK):]
    head = header_end(text)
    words = word_list(text, head)
    count = len(words)

    # Which words are keywords: a DEF or USE takes the word behind it as its name.
    definitions = {}  # name -> word numbers of its DEFs, in text order
    i = 0
    while i < count:
        if words[i] in (b"DEF", b"USE"):
            if i + 1 >= count:
                raise PrepFailure("%s without a name" % words[i].decode())
            if words[i] == b"DEF":
                definitions.setdefault(words[i + 1], []).append(i)
            i += 2
        else:
            i += 1

    def chosen(name, use):
        defs = definitions.get(name)
        if not defs:
            raise PrepFailure("USE of an undefined name %r" % name)
        k = bisect.bisect_left(defs, use)
        return defs[k - 1] if k > 0 else defs[0]

    def copy(name, use, open_defs):
        d = chosen(name, use)
        if d in open_defs:
            raise PrepFailure("USE %r leads back into its own definition" % name)
        open_defs.append(d)
        pieces = []
        level = -1
        j = d + 2
        while j < count:
            w = words[j]
            if w == b"DEF":
                j += 2
                continue
            if w == b"USE":
                pieces.append(copy(words[j + 1], j, open_defs))
                j += 2
                continue
            if w == b"{":
                level = 1 if level == -1 else level + 1
            elif w == b"}":
                level -= 1
            pieces.append(emit(w))
            j += 1
            if level == 0:
                break
        open_defs.pop()
        return b"".join(pieces)

    out = [text[:head], b"\n"]
    switch_seen = False
    i = 0
    while i < count:
        w = words[i]
        if w == b"DEF":
            i += 2
        elif w == b"USE":
            out.append(copy(words[i + 1], i, []))
            i += 2
        else:
            switch_seen |= w == b"Switch"
            out.append(emit(w))
            i += 1
    return b"".join(out), switch_seen


# ---------------------------------------------------------------- Switch


def atoi(word):
    sign, digits = ATOI.match(word).groups()
    value = int(digits) if digits else 0
    value = -value if sign == b"-" else value
    return max(-2**31, min(2**31 - 1, value))


def switch_children(text, pos):
    """Splits a Switch body that starts at pos: (its children, offset behind its own
    closing brace). Child k ends with the brace that closes it; the last piece is what
    stands between the last child and the Switch's closing brace. A quoted string (where
    a word begins) goes whole to the child it stands in: its braces are no braces."""
    children = [bytearray()]
    level = 1
    start = pos
    while pos < len(text):
        c = text[pos:pos + 1]
        if c == b'"' and (pos == start or not ORDINARY.match(text, pos - 1)):
            string = TOKEN.match(text, pos)
            children[-1] += string.group()
            pos = string.end()
            continue
        pos += 1
        if c == b"}" and level == 1:
            break
        level += (c == b"{") - (c == b"}")
        children[-1] += c
        if c == b"}" and level == 1:
            children.append(bytearray())
    return [bytes(c) for c in children], pos


def switch_pass(text):
    head = header_end(text)
    out = [text[:head], b"\n"]
    pos = head
    replaced = False
    while True:
        w, pos = next_word(text, pos)
        if w is None:
            break
        if w != b"Switch":
            out.append(emit(w))
            continue
        brace, pos = next_word(text, pos)
        if brace != b"{":
            raise PrepFailure("Switch without a body")
        body = pos
        field, pos = next_word(text, pos)
        if field is None:
            raise PrepFailure("Switch body ends the text")
        index = -1
        if field == b"whichChild":
            value, pos = next_word(text, pos)
            if value is None:
                raise PrepFailure("whichChild without a value")
            if value in (b"{", b"}"):
                pos = body
            else:
                index = atoi(value)
        else:
            pos = body
        children, pos = switch_children(text, pos)
        if index == -3:
            out.append(b"".join(children))
        elif 0 <= index < len(children):
            out.append(children[index])
        replaced = True
    return b"".join(out), replaced


def prepare(text):
    text, switch_seen = references_pass(text)
    if switch_seen:
        while True:
            resolved, replaced = switch_pass(text)
            if not replaced:
                break
            text = resolved
    return text


def load(path):
    """(type code, prepared text or None). A VRML 2.0 file is not prepared."""
    try:
        text = read_scene(path)
        if text[len(BYTE_ORDER_MARK) if text.startswith(BYTE_ORDER_MARK) else 0:].startswith(
                V2_HEADER):
            return 4, None
        text = prepare(text)
    except (PrepFailure, RecursionError):
        return 0, None
    return HEADERS.get(text[:16], 0), text


# ---------------------------------------------------------------- generated scenes


def generated_scene(rng):
    names = [b"a", b"b", b"c", b"Mat", b"x" * 300]
    leaves = [b"Cube { }", b"Sphere { radius 2 }", b"Material { diffuseColor 1 0 0 }",
              b'AsciiText { string "a{b" }', b"Coordinate3 { point [ 0 0 0, 1 1 1 ] }",
              b"Info { string \"# not a comment\" }", b"x#y", b"w" * 300,
              b'AsciiText { string [ "Switch { whichChild 0 }", "DEF a", "}" ] }',
              b'Info { string "two\nlines, \\"quoted\\" } ]" }', b'Texture2 { filename a"b }',
              b'Info { string "' + b"s" * 300 + b'" }', b'x"y "z', b'"w\\\\"v"']

    def gap():
        return rng.choice([b" ", b"  ", b",", b"\n", b"\r\n", b"\t", b" # note DEF a\n",
                           b", ,", b"\n#end\n", b"\r", b" # note \"Cube\r", b"#\r\n"])

    defined, open_names = [], []

    def use_name():
        # Mostly a name defined in front and not being defined around the USE.
        usable = [n for n in defined if n not in open_names]
        return rng.choice(usable) if usable and rng.random() < 0.97 else rng.choice(names)

    def node(depth):
        kind = rng.random()
        if depth > 3 or kind < 0.3:
            return rng.choice(leaves)
        if kind < 0.5:
            name = rng.choice(names)
            open_names.append(name)
            defined_node = node(depth + 1)
            open_names.pop()
            defined.append(name)
            return b"DEF " + name + gap() + defined_node
        if kind < 0.65:
            return b"USE " + use_name() if defined or rng.random() < 0.1 else rng.choice(leaves)
        children = gap().join(node(depth + 1) for _ in range(rng.randint(0, 3)))
        if kind < 0.85:
            return rng.choice([b"Separator", b"Group"]) + b" {" + gap() + children + b" }"
        field = rng.choice([b"", b"whichChild " + rng.choice(
            [b"0", b"1", b"2", b"-1", b"-3", b"-2", b"+1", b"9"]) + gap()])
        return b"Switch {" + gap() + field + children + gap() + b"}"

    header = rng.choice([b"#VRML V1.0 ascii\n"] * 4 + [
        b"#VRML V1.0 ascii\r\n", b"#VRML V1.1 ascii more\n", b"#VRML V2.0 ascii\n", b"",
        b"\xef\xbb\xbf#VRML V1.0 ascii\r", b"#VRML V2.0 utf8\n"])
    body = gap().join(node(0) for _ in range(rng.randint(1, 6)))
    if rng.random() < 0.15:  # break the structure a little
        words = body.split(b" ")
        k = rng.randrange(len(words))
        words.insert(k, rng.choice([b"DEF", b"USE", b"{", b"}", b"Switch", b"whichChild"]))
        body = b" ".join(words)
    return header + body + rng.choice([b"\n", b"", b" # trailing"])


def special_scenes():
    """Files that exercise the reading: chunks, zero bytes, size."""
    big = b"#VRML V1.0 ascii\n" + b"DEF m Material { diffuseColor 1 0 0 } USE m\n" * 4000
    zero_chunk = bytearray(b"#VRML V1.0 ascii\n" + b"Cube { }\n" * 2000)
    zero_chunk[4096] = 0
    zero_inside = b"#VRML V1.0 ascii\nCube { }\x00Sphere { }\n"
    # Strings beyond the limit (one escape stands across it) and never closed; a large
    # file with strings in it, read in parts, and one whose strings hold line breaks
    # (where the parts may begin inside a string, which leaves them to the one reading).
    long_string = (b'#VRML V1.0 ascii\nInfo { string "' + b"s" * (STRING_LIMIT - 1) +
                   b'\\"' + b"t" * 5000 + b'" }\nCube { }\n')
    unclosed = b'#VRML V1.0 ascii\nCube { }\nInfo { string "no end { \\\nSphere { }\n'
    strings = b"#VRML V1.0 ascii\n" + (
        b'AsciiText { string [ "' + b"a # b, {c} " * 30 + b'", "d" ] }\n') * 12007
    across = b"#VRML V1.0 ascii\n" + (b'Info { string "' + b"c" * 401 + b'\r\nd" }\n') * 10007
    # Runs of blanks far longer than a string may be, between words and inside a string,
    # with a chunk that begins with a zero byte behind them.
    blank_runs = bytearray(b"#VRML V1.0 ascii\nCube {" + b" " * 300000 + b'}\nInfo { string "' +
                           b" \t" * 100000 + b'x" }\n' + b"\t" * 200001 + b"Sphere { }\n" +
                           b"Cone { }\n" * 1000)
    blank_runs[4096 * 150] = 0
    return [("big.wrl", big, False), ("big.wrl.gz", big, True),
            ("zero_chunk.wrl", bytes(zero_chunk), False),
            ("zero_inside.wrl", zero_inside, False), ("long_string.wrl", long_string, False),
            ("unclosed.wrl", unclosed, False), ("strings.wrl", strings, False),
            ("strings_across.wrl", across, False), ("blank_runs.wrl", bytes(blank_runs), False),
            ("blank_runs.wrl.gz", bytes(blank_runs), True)]


# ---------------------------------------------------------------- checking


# Inputs made to exhaust the program (copies without end, files beyond the size limit,
# fuzz findings) are checked by their own tests, not compared with the model.
HOSTILE_FOLDERS = ("bad_inputs", "fuzz_regressions")


def scene_files(folder):
    found = []
    for root, folders, files in os.walk(folder):
        folders[:] = [f for f in folders if f not in HOSTILE_FOLDERS]
        for name in files:
            if name.endswith(".wrl") or name.endswith(".wrl.gz"):
                found.append(os.path.join(root, name))
    return sorted(found)


def compare(render, path):
    """None when the renderer agrees with the model, else a description."""
    code, expected = load(path)
    expected_status = 0 if code in (1, 2) else 1
    run = subprocess.run([render, "--prepared", path], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=60)
    if run.returncode != expected_status:
        return "exit status %d, model says %d (type code %d)" % (
            run.returncode, expected_status, code)
    if expected_status == 0 and run.stdout != expected:
        at = next((i for i, (a, b) in enumerate(zip(run.stdout, expected)) if a != b),
                  min(len(run.stdout), len(expected)))
        return "prepared text differs at byte %d: %r, model %r" % (
            at, run.stdout[max(0, at - 20):at + 40], expected[max(0, at - 20):at + 40])
    return None


def check(render, corpus, fixtures):
    failures = []
    checked = 0
    if os.path.isdir(corpus):
        files = scene_files(corpus)
        if not files:
            failures.append("%s holds no scene files" % corpus)
        for path in files:
            code, _ = load(path)
            if code != 1:
                failures.append("%s: model prepares it with type code %d, not 1" % (path, code))
            problem = compare(render, path)
            if problem:
                failures.append("%s: %s" % (path, problem))
            checked += 1
    else:
        print("corpus %s is absent: skipping the sample scenes" % corpus)
    for path in scene_files(fixtures):
        problem = compare(render, path)
        if problem:
            failures.append("%s: %s" % (path, problem))
        checked += 1

    rng = random.Random(20240611)
    with tempfile.TemporaryDirectory() as scratch:
        cases = [(n, d, z) for n, d, z in special_scenes()]
        cases += [("gen%03d.wrl" % i, generated_scene(rng), i % 10 == 0) for i in range(400)]
        for name, data, compressed in cases:
            path = os.path.join(scratch, name + (".gz" if compressed and not
                                                 name.endswith(".gz") else ""))
            with open(path, "wb") as f:
                f.write(gzip.compress(data) if compressed else data)
            problem = compare(render, path)
            if problem:
                failures.append("generated %s: %s\n  scene: %r" % (name, problem, data[:400]))
            checked += 1

    for failure in failures:
        print("MISMATCH " + failure)
    print("%d files checked, %d mismatches" % (checked, len(failures)))
    return 1 if failures else 0


def main(argv):
    sys.setrecursionlimit(100000)
    if len(argv) == 5 and argv[1] == "--check":
        return check(argv[2], argv[3], argv[4])
    if len(argv) == 2:
        code, text = load(argv[1])
        if code in (1, 2):
            sys.stdout.buffer.write(text)
            return 0
        print("type code %d" % code, file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
