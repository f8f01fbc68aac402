#!/usr/bin/python3
# Reference discovery with GSSDP (the GUPnP project's SSDP library, through
# its GObject bindings): prints "available <USN> <LOCATION>" for every
# resource of the target found on one interface within the given seconds.
#   gssdp_discover.py INTERFACE SECONDS [TARGET]
import sys
import warnings

import gi
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    interface, seconds = sys.argv[1], float(sys.argv[2])
    target = sys.argv[3] if len(sys.argv) > 3 else "upnp:rootdevice"
    client = GSSDP.Client.new(interface)
    browser = GSSDP.ResourceBrowser.new(client, target)

    def available(_browser, usn, locations):
        for location in locations:
            print("available %s %s" % (usn, location), flush=True)

    browser.connect("resource-available", available)
    browser.set_active(True)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


main()
