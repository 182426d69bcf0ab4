#!/usr/bin/python3
"""Reads filtered message texts (one per line, as hexadecimal bytes) with
html5lib, the way an HTML5 browser builds its tree, and reports every
element or attribute that the posted HTML filter must never let through.
Exit status 0 when every text is sound."""
import re
import sys

import html5lib

ALLOWED = {
    "b": set(), "i": set(), "u": set(), "p": set(), "hr": set(),
    "div": {"align", "text-align", "style"}, "span": {"style"}, "br": {"clear"},
    "font": {"face", "color", "size"},
    "img": {"src", "width", "height", "style", "class"},
    "a": {"href", "target", "rel"},
}
SCHEME = re.compile(r"^([a-z][a-z0-9+.-]*):")
SOURCE = re.compile(r"^/(icon[0-9]+\.gif|img/[0-9]+\.jpg)$")


def problems(text):
    found = []
    root = html5lib.parseFragment(text, treebuilder="etree", namespaceHTMLElements=False)
    for element in root.iter():
        if element is root or not isinstance(element.tag, str):
            continue
        if element.tag not in ALLOWED:
            found.append("tag " + element.tag)
            continue
        for name, value in element.attrib.items():
            plain = re.sub(r"[\x00-\x20]", "", value.lower())
            if name.startswith("on") or name not in ALLOWED[element.tag]:
                found.append("attribute " + name)
            m = SCHEME.match(plain)
            if name == "href" and m and m.group(1) not in ("http", "https", "mailto"):
                found.append("href " + plain)
            if name == "src" and not SOURCE.match(value):
                found.append("src " + value)
            if name == "style" and ("url(" in plain or "expression" in plain):
                found.append("style " + plain)
    return found


def main():
    bad = 0
    with open(sys.argv[1]) as lines:
        for number, line in enumerate(lines, 1):
            text = bytes.fromhex(line.strip()).decode("utf-8", "replace")
            for problem in problems(text):
                bad += 1
                if bad <= 10:
                    print("line %d: %s in %r" % (number, problem, text[:200]))
    print("%d problems" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
