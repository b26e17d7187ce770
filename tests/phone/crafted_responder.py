#!/usr/bin/python3
"""Answers every multicast DNS question with crafted packets until stdin closes: a compression
loop, a pointer past the end, a cut-off packet, a phone that says goodbye (TTL 0), one that is
announced and then withdrawn, and one real phone, "Real". Prints "ready" once listening.
Only for tests inside a network namespace."""
import select
import socket
import struct
import sys

import dns.message
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.rrset

TYPE = "_mavikord-field._tcp.local."
GROUP = ("224.0.0.251", 5353)


def phone(label, phone_id, ttl, host):
    m = dns.message.Message()
    m.flags = 0x8400
    inst = f"{label}.{TYPE}"
    def add(name, rtype, text):
        rr = dns.rrset.from_text(name, ttl, dns.rdataclass.IN, rtype, text)
        m.answer.append(rr)
    add(TYPE, dns.rdatatype.PTR, inst)
    add(inst, dns.rdatatype.SRV, f"0 0 8777 {host}")
    add(inst, dns.rdatatype.TXT, f'"id={phone_id}" "name=Crafted"')
    add(host, dns.rdatatype.A, "127.0.0.1")
    return m.to_wire()


def withdrawn():
    m = dns.message.Message()
    m.flags = 0x8400
    m.answer.append(dns.rrset.from_text(TYPE, 0, dns.rdataclass.IN, dns.rdatatype.PTR, f"Late.{TYPE}"))
    return m.to_wire()


BAD = [
    b"\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00\xc0\x0c",          # a name pointing at itself
    b"\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00\xc0\xff",          # a pointer past the end
    phone("Cut", "2222222222222222", 120, "cut.local.")[:-7],              # cut off
]


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("", 5353))
    mreq = socket.inet_aton(GROUP[0]) + socket.inet_aton("127.0.0.1")
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    print("ready", flush=True)
    while True:
        ready, _, _ = select.select([s, sys.stdin], [], [])
        if sys.stdin in ready:
            return
        data, sender = s.recvfrom(9000)
        if len(data) < 12 or data[2] & 0x80:
            continue
        answers = BAD + [phone("Ghost", "1111111111111111", 0, "ghost.local."),
                         phone("Late", "3333333333333333", 120, "late.local."), withdrawn(),
                         phone("Real", "0123456789abcdef", 120, "real.local.")]
        for a in answers:
            s.sendto(a, sender if sender[1] != 5353 else GROUP)


if __name__ == "__main__":
    main()
