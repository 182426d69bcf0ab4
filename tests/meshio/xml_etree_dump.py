#!/usr/bin/python3
# Prints each XML file given as "<file>\t<dump>", read with Python's
# xml.etree, in the layout of tests/meshio/xml_dump.h: element texts have
# whitespace runs collapsed to one space and trimmed, and the text after a
# child starts with a space only when whitespace follows the child.
import re
import sys
import xml.etree.ElementTree as ET


def collapse(text):
    return re.sub(r"[\x00-\x20]+", " ", text or "")


def value_of(element):
    value = ""
    for segment in [element.text] + [child.tail for child in element]:
        run = collapse(segment)
        if run.startswith(" ") and (value == "" or value.endswith(" ")):
            run = run[1:]
        if run.endswith(" "):
            run = run[:-1]
        value += run
    return value


def dump(element):
    out = element.tag
    if element.attrib:
        out += "[" + ",".join(k + "=" + collapse(v).strip(" ") for k, v in element.attrib.items()) + "]"
    if len(element):
        out += "(" + " ".join(dump(child) for child in element) + ")"
    return out + '="' + value_of(element) + '"'


for path in sys.argv[1:]:
    try:
        root = ET.parse(path).getroot()
        print(path + "\t" + dump(root))
    except ET.ParseError:
        print(path + "\tREFUSED")
