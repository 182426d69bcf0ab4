#!/usr/bin/python3
"""Reads forum pages (one per line, as hexadecimal bytes) with html5lib, the
way an HTML5 browser builds its tree, and checks that every message body
(table.msgb) holds only the elements a filtered message text may hold, that
no body sits inside another and that each message head has its body.
Exit status 0 when every page is sound."""
import sys

import html5lib

TEXT_ELEMENTS = {"b", "i", "u", "p", "hr", "div", "span", "br", "font", "img", "a"}
WRAPPER = {"tbody", "tr", "td"}


def classes(element):
    return element.get("class", "").split()


def problems(text):
    found = []
    root = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
    heads = [e for e in root.iter("table") if "msgh" in classes(e)]
    bodies = [e for e in root.iter("table") if "msgb" in classes(e)]
    if len(heads) != len(bodies):
        found.append("%d message heads, %d bodies" % (len(heads), len(bodies)))
    for body in bodies:
        for element in body.iter():
            if element is body or not isinstance(element.tag, str):
                continue
            if element.tag in WRAPPER or element.tag in TEXT_ELEMENTS:
                if element.tag == "table" or "msgb" in classes(element):
                    found.append("a body inside a body")
                continue
            found.append("element %s inside a message body" % element.tag)
    return found


def main():
    failed = False
    with open(sys.argv[1], encoding="ascii") as pages:
        for number, line in enumerate(pages, 1):
            text = bytes.fromhex(line.strip()).decode("utf-8")
            for problem in problems(text):
                print("page %d: %s" % (number, problem))
                failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
