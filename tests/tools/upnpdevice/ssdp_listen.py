#!/usr/bin/python3
# Listens to the SSDP group on the given interface addresses and prints
# "<sender address> <NTS> <USN> <LOCATION>" for every NOTIFY ("-" for a
# missing header), for the given seconds: the sender address tells through
# which interface it left.
#   ssdp_listen.py SECONDS ADDRESS...
import socket
import struct
import sys
import time


def main():
    seconds = float(sys.argv[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("239.255.255.250", 1900))
    for address in sys.argv[2:]:
        membership = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(address))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    print("listening", flush=True)
    end = time.time() + seconds
    while time.time() < end:
        sock.settimeout(max(0.05, end - time.time()))
        try:
            data, sender = sock.recvfrom(4096)
        except socket.timeout:
            continue
        lines = data.decode("latin-1").split("\r\n")
        if not lines[0].startswith("NOTIFY"):
            continue
        headers = {}
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if colon:
                headers[name.strip().upper()] = value.strip()
        print("%s %s %s %s" % (sender[0], headers.get("NTS", "-"), headers.get("USN", "-"),
                                headers.get("LOCATION", "-")), flush=True)


main()
