#!/usr/bin/env python3
"""Writes the demo Steam tree's small binary caches (the older layouts) and the lenders'
licence lists, so that `zel-select -f` has something to show. Run it again after editing
the tables below; its output is committed."""
import hashlib
import os
import struct

ROOT = os.path.join(os.path.dirname(__file__), "..", "examples", "demo", "Steam", "steam")

APPS = {70: "Half-Life", 220: "Half-Life 2", 400: "Portal", 620: "Portal 2", 440: "Team Fortress 2"}
PACKAGES = {36: [70], 38: [220], 469: [220, 400, 440], 7877: [620]}
LICENCES = {"48151623": [469], "11235813": [36, 38], "31415926": [7877], "27182818": [469, 7877]}


def text(value):
    return value.encode("utf-8") + b"\0"


def record(entries):
    out = b""
    for name, value in entries:
        if isinstance(value, list):
            out += b"\x00" + text(name) + record(value)
        elif isinstance(value, str):
            out += b"\x01" + text(name) + text(value)
        else:
            out += b"\x02" + text(name) + struct.pack("<I", value)
    return out + b"\x08"


def package_cache():
    out = struct.pack("<II", 0x06565527, 1)
    for package, apps in PACKAGES.items():
        data = record([(str(package), [("packageid", package), ("billingtype", 1),
                                       ("appids", [(str(i), app) for i, app in enumerate(apps)])])])
        out += struct.pack("<I", package) + hashlib.sha1(data).digest() + struct.pack("<I", 1000 + package) + data
    return out + struct.pack("<I", 0xFFFFFFFF)


def app_cache():
    out = struct.pack("<II", 0x07564427, 1)
    for app, name in APPS.items():
        data = record([("appinfo", [("appid", app), ("common", [("name", name), ("type", "Game")])])])
        fixed = struct.pack("<IIQ", 2, 1700000000, 0) + hashlib.sha1(data).digest() + struct.pack("<I", 5000 + app)
        out += struct.pack("<II", app, len(fixed) + len(data)) + fixed + data
    return out + struct.pack("<I", 0)


def licence_list(packages):
    lines = ['"UserLocalConfigStore"', "{", '\t"Licenses"', "\t{"]
    for package in packages:
        lines += ['\t\t"%d"' % package, "\t\t{", '\t\t\t"TimeCreated"\t\t"1500000000"', "\t\t}"]
    return "\n".join(lines + ["\t}", "}", ""])


def main():
    os.makedirs(os.path.join(ROOT, "appcache"), exist_ok=True)
    with open(os.path.join(ROOT, "appcache", "packageinfo.vdf"), "wb") as f:
        f.write(package_cache())
    with open(os.path.join(ROOT, "appcache", "appinfo.vdf"), "wb") as f:
        f.write(app_cache())
    for lender, packages in LICENCES.items():
        directory = os.path.join(ROOT, "userdata", lender, "config")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "localconfig.vdf"), "w", newline="\n") as f:
            f.write(licence_list(packages))


if __name__ == "__main__":
    main()
