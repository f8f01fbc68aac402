#!/usr/bin/env python3
"""Forged SSDP announcements for netplay's tests: COUNT NOTIFY ssdp:alive
datagrams, max-age 86400, with distinct USNs and LOCATIONs on the hosts
NETWORK.FIRST to NETWORK.(FIRST+COUNT-1), hosts that need not exist. With
SENDER the n-th goes out from NETWORK.(SENDER+n), addresses the caller put on
the interface (with ONE, all from NETWORK.SENDER); without it all go out
from the address of the interface that the multicast route names. Prints
"sent COUNT".

Usage: forged_alive.py NETWORK FIRST COUNT [SENDER [ONE]]"""
import socket
import sys

NETWORK, FIRST, COUNT = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
SENDER = int(sys.argv[4]) if len(sys.argv) > 4 else None
ONE = len(sys.argv) > 5 and sys.argv[5] == "ONE"

for n in range(COUNT):
    host = "%s.%d" % (NETWORK, FIRST + n)
    message = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=86400\r\n"
               "LOCATION: http://%s:80/desc.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
               "USN: uuid:f0f0f0f0-0000-4000-8000-%012d::upnp:rootdevice\r\nSERVER: forged/1 UPnP/1.0 forged/1\r\n"
               "\r\n" % (host, FIRST + n))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if SENDER is not None:
        sender = "%s.%d" % (NETWORK, SENDER if ONE else SENDER + n)
        sock.bind((sender, 0))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sender))
    sock.sendto(message.encode(), ("239.255.255.250", 1900))
    sock.close()
print("sent %d" % COUNT, flush=True)
