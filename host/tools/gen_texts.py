#!/usr/bin/env python3
"""GBK (code page 936) byte-string literals for the machine's display texts.

The machine shows its texts to the host as GBK bytes, while the sources stay
plain ASCII: every such text is written as an escaped C++ literal with its
readable UTF-8 spelling in a comment on the same line,

    constexpr char kWave1[] = "\\xb2\\xa8\\xd0\\xce 1";  // 波形 1

In a comment "\\n" stands for a line feed of the text.

  gen_texts.py TEXT...       print the literal and comment for each TEXT
  gen_texts.py --check FILE  check that every escaped literal in FILE that has
                             such a comment holds exactly the GBK bytes of it
"""

import re
import sys

HEX_DIGITS = "0123456789abcdefABCDEF"


def comment_to_text(comment):
    return comment.replace("\\n", "\n")


def text_to_comment(text):
    return text.replace("\n", "\\n")


def literal(text):
    """The C++ literal holding the GBK bytes of `text`."""
    out = []
    after_hex = False
    for byte in text.encode("gbk"):
        ch = chr(byte)
        if ch == "\n":
            piece = "\\n"
        elif ch in "\"\\":
            piece = "\\" + ch
        elif 0x20 <= byte < 0x7F:
            piece = ch
        else:
            piece = "\\x%02x" % byte
        # A hex escape swallows every hex digit after it: close the literal
        # and open the next one so the digit stays a character of its own.
        if after_hex and piece[0] in HEX_DIGITS:
            out.append('" "')
        out.append(piece)
        after_hex = piece.startswith("\\x")
    return '"' + "".join(out) + '"'


LITERALS = re.compile(r'((?:"(?:[^"\\]|\\.)*"\s*)+)')
PIECE = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]+|.)')
SIMPLE_ESCAPES = {"n": 10, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39}


def decode(literals):
    """The bytes a run of adjacent C++ literals stands for, read as the
    compiler reads them (a hex escape takes every hex digit after it)."""
    data = bytearray()
    for body in PIECE.findall(literals):
        pos = 0
        for m in ESCAPE.finditer(body):
            data += body[pos:m.start()].encode("ascii")
            esc = m.group(1)
            if esc.startswith("x"):
                value = int(esc[1:], 16)
                if value > 0xFF:
                    raise ValueError("hex escape \\%s runs into the next character" % esc)
                data.append(value)
            else:
                data.append(SIMPLE_ESCAPES[esc])
            pos = m.end()
        data += body[pos:].encode("ascii")
    return bytes(data)


def check(path):
    faults = 0
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            code, sep, comment = line.rstrip("\n").partition("//")
            match = LITERALS.search(code)
            if not match or "\\x" not in match.group(1):
                continue
            where = "%s:%d" % (path, number)
            if not sep:
                print("%s: escaped text without its spelling in a comment" % where)
                faults += 1
                continue
            try:
                got = decode(match.group(1))
            except ValueError as error:
                print("%s: %s" % (where, error))
                faults += 1
                continue
            want = comment_to_text(comment.strip()).encode("gbk")
            # A literal of one About line carries the line feed that ends it.
            if got != want and got != want + b"\n":
                print("%s: bytes %s do not spell %r" % (where, got.hex(" "), comment.strip()))
                faults += 1
    return faults


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    if argv[0] == "--check":
        faults = sum(check(path) for path in argv[1:])
        return 1 if faults else 0
    for text in argv:
        text = comment_to_text(text)
        print("%s  // %s" % (literal(text), text_to_comment(text)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
