#!/bin/bash
# Seeds: an action response and a fault with a UPnPError.
set -eu
env='<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
printf '%s<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><Result>&lt;DIDL-Lite/&gt;</Result><NumberReturned>1</NumberReturned></u:BrowseResponse></s:Body></s:Envelope>' "$env" > "$1/response.xml"
printf '%s<s:Fault><faultcode>s:Client</faultcode><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>701</errorCode><errorDescription>No such object</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>' "$env" > "$1/fault.xml"
