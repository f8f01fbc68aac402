#!/bin/bash
# Starting corpus of fuzz_upnp_gena_requests: one request of each kind.
set -eu
out="$1"
sid="uuid:6a1f0c2e-0000-4000-8000-00000000abcd"
printf 'SUBSCRIBE /avt/event HTTP/1.1\r\nHOST: 10.0.0.1:49101\r\nCALLBACK: <http://10.0.0.7:5000/a><http://10.0.0.7/b>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\nSTATEVAR: LastChange\r\n\r\n' > "$out/subscribe"
printf 'SUBSCRIBE /avt/event HTTP/1.1\r\nSID: uuid:00000000-1111-2222-3333-444444444444\r\nTIMEOUT: Second-infinite\r\n\r\n' > "$out/renew"
printf 'UNSUBSCRIBE /avt/event HTTP/1.1\r\nSID: 00000000-1111-2222-3333-444444444444\r\n\r\n' > "$out/unsubscribe"
body='<?xml version="1.0"?><e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"><e:property><LastChange>&lt;Event/&gt;</LastChange></e:property><e:property><A>1</A><B/></e:property></e:propertyset>'
printf 'NOTIFY /callback/1 HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: %s\r\nSEQ: 4294967295\r\nContent-Length: %d\r\n\r\n%s' "$sid" "${#body}" "$body" > "$out/notify"
