#!/usr/bin/env python3
"""A plain SOAP client for netplay's tests: calls one action of a UPnP
service and prints each out argument as "NAME<TAB>VALUE", one per line.
A UPnP error answer prints "fault<TAB>CODE" and exits with status 1.

Usage: soap_client.py CONTROL_URL SERVICE_TYPE ACTION [NAME=VALUE|NAME=@FILE]...
(@FILE: the value is the file's text)"""
import sys
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape


def call(url, service, action, arguments):
    body = "".join("<%s>%s</%s>" % (name, escape(value), name) for name, value in arguments)
    envelope = (
        '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (action, service, body, action)
    )
    request = urllib.request.Request(url, envelope.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (service, action)})
    try:
        answer = ET.fromstring(urllib.request.urlopen(request, timeout=10).read())
    except urllib.error.HTTPError as error:
        fault = ET.fromstring(error.read())
        code = next((e.text for e in fault.iter() if e.tag.endswith("errorCode")), "?")
        print("fault\t%s" % code)
        sys.exit(1)
    response = next(e for e in answer.iter() if e.tag.endswith(action + "Response"))
    for element in response:
        print("%s\t%s" % (element.tag.split("}")[-1], element.text or ""))


def main():
    url, service, action = sys.argv[1:4]
    arguments = [a.split("=", 1) for a in sys.argv[4:]]
    for argument in arguments:
        if argument[1].startswith("@"):
            with open(argument[1][1:]) as f:
                argument[1] = f.read()
    call(url, service, action, arguments)


main()
