#!/usr/bin/python3
# A GSSDP control point (the GUPnP project's SSDP library, through its
# GObject bindings) on one interface: prints "available <USN> <LOCATION>"
# and "unavailable <USN>" as resources of the target come and go, for the
# given seconds.
#   gssdp_watch.py INTERFACE SECONDS TARGET
import sys
import warnings

import gi
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    interface, seconds, target = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    client = GSSDP.Client.new(interface)
    browser = GSSDP.ResourceBrowser.new(client, target)

    def available(_browser, usn, locations):
        for location in locations:
            print("available %s %s" % (usn, location), flush=True)

    def unavailable(_browser, usn):
        print("unavailable %s" % usn, flush=True)

    browser.connect("resource-available", available)
    browser.connect("resource-unavailable", unavailable)
    browser.set_active(True)
    print("watching", flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


main()
