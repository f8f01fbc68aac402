#!/usr/bin/env python3
"""Reads a UPnP service description (a URL or a file) with python's XML
parser and prints what a control point learns from it, one line each:
"variable NAME DATATYPE EVENTED ALLOWED" (ALLOWED: "-" when the variable has
neither an allowed-value list nor a range) and "action NAME ARGUMENTS" with
each argument as NAME:DIRECTION:RELATED, ":retval" appended when marked.
Fields are tab-separated. A document whose root is not the scpd element of
the service-1-0 namespace prints "bad root" and exits with status 1.

Usage: scpd_summary.py URL|FILE"""
import sys
import urllib.request
import xml.etree.ElementTree as ET

NS = "{urn:schemas-upnp-org:service-1-0}"


def text(element, name):
    child = element.find(NS + name)
    return "" if child is None or child.text is None else child.text.strip()


def main():
    source = sys.argv[1]
    if "://" in source:
        data = urllib.request.urlopen(source, timeout=10).read()
    else:
        with open(source, "rb") as f:
            data = f.read()
    root = ET.fromstring(data)
    if root.tag != NS + "scpd":
        print("bad root\t%s" % root.tag)
        sys.exit(1)
    for variable in root.iter(NS + "stateVariable"):
        allowed = variable.find(NS + "allowedValueList") is not None or \
            variable.find(NS + "allowedValueRange") is not None
        print("variable\t%s\t%s\t%s\t%s" % (text(variable, "name"), text(variable, "dataType"),
                                             variable.get("sendEvents"), "allowed" if allowed else "-"))
    for action in root.iter(NS + "action"):
        arguments = []
        for argument in action.iter(NS + "argument"):
            arguments.append("%s:%s:%s%s" % (text(argument, "name"), text(argument, "direction"),
                                             text(argument, "relatedStateVariable"),
                                             ":retval" if argument.find(NS + "retval") is not None else ""))
        print("action\t%s\t%s" % (text(action, "name"), ",".join(arguments)))


main()
