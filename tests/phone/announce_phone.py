#!/usr/bin/python3
"""Announces stand-in phones by multicast DNS on loopback until stdin closes.
  announce_phone.py LABEL ID PORT ADDRESS[,ADDRESS...] [LABEL ID PORT ADDRESSES ...]
Prints "ready" once every service is registered. Only for tests inside a network namespace."""
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

TYPE = "_mavikord-field._tcp.local."


def packed(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    return socket.inet_pton(family, address)


def main(args):
    zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
    infos = []
    for i in range(0, len(args), 4):
        label, phone_id, port, addresses = args[i:i + 4]
        props = {"name": "Anna", "platform": "android"}
        if phone_id != "-":
            props["ID"] = phone_id
        info = ServiceInfo(TYPE, f"{label}.{TYPE}", addresses=[packed(a) for a in addresses.split(",")],
                           port=int(port), properties=props, server=f"host{i}.local.")
        zc.register_service(info, allow_name_change=False)
        infos.append(info)
    print("ready", flush=True)
    sys.stdin.read()
    for info in infos:
        zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main(sys.argv[1:])
