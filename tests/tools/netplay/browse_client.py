#!/usr/bin/env python3
"""A plain SOAP client of a ContentDirectory for netplay's tests: walks a
path of folder titles from the root with Browse (BrowseDirectChildren,
Filter "res@duration", SortCriteria "+dc:title", windows of 20) and prints
one line per child of the last folder: "CLASS<TAB>TITLE", or with --ids
"ID<TAB>TITLE<TAB>URL" (URL: the first res, or nothing).

Usage: browse_client.py [--ids] CONTROL_URL [TITLE...]"""
import sys
import urllib.request
import xml.etree.ElementTree as ET

NS = {
    "didl": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/",
}
SERVICE = "urn:schemas-upnp-org:service:ContentDirectory:1"


def browse(url, object_id, start, count):
    body = (
        '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
        "<Filter>res@duration</Filter><StartingIndex>%d</StartingIndex><RequestedCount>%d</RequestedCount>"
        "<SortCriteria>+dc:title</SortCriteria></u:Browse></s:Body></s:Envelope>" % (SERVICE, object_id, start, count)
    )
    request = urllib.request.Request(url, body.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#Browse"' % SERVICE})
    answer = ET.fromstring(urllib.request.urlopen(request, timeout=10).read())
    result = answer.find(".//Result").text or ""
    total = int(answer.find(".//TotalMatches").text)
    objects = []
    for element in ET.fromstring(result):
        kind = element.tag.split("}")[1]
        cls = element.find("upnp:class", NS)
        title = element.find("dc:title", NS)
        res = element.find("didl:res", NS)
        objects.append((element.get("id"), kind, cls.text if cls is not None else "",
                        title.text if title is not None else "", res.text if res is not None else ""))
    return objects, total


def children(url, object_id):
    start, total, every = 0, 1, []
    while start < total:
        objects, total = browse(url, object_id, start, 20)
        if not objects:
            break
        every += objects
        start += 20
    return every


def main():
    ids = sys.argv[1] == "--ids"
    arguments = sys.argv[2:] if ids else sys.argv[1:]
    url, titles = arguments[0], arguments[1:]
    current = "0"
    for title in titles:
        current = next(o[0] for o in children(url, current) if o[1] == "container" and o[3] == title)
    for object_id, _, cls, title, res in children(url, current):
        print("%s\t%s\t%s" % (object_id, title, res) if ids else "%s\t%s" % (cls, title))


main()
