#!/usr/bin/env python3
"""Writes the seed inputs of the modem configuration fuzz targets.

Run once from the repository root; the seeds are checked in, so the fuzz runs
never need this script. It knows the file forms on its own: the scrambling key,
the checksum (XOR of every byte through the first "#", in decimal) and the
field layout PARTNUMBER|NAME|KIND|PARAM1|PARAM2|FLAG|VALUE|...|#CHECKSUM.
"""

from seedfolder import write

KEY = bytes.fromhex("5EB107C8932AF46D")


def scrambled(plain):
    return bytes(b ^ KEY[i % 8] for i, b in enumerate(plain))


def checksum(through_hash):
    total = 0
    for b in through_hash:
        total ^= b
    return total


def protected(through_hash, after=b""):
    return scrambled(through_hash + str(checksum(through_hash)).encode() + after)


def cfg(part, rows, line_break=b""):
    text = part + b"|" + line_break
    for row in rows:
        text += b"".join(field + b"|" for field in row) + line_break
    return text + b"#"


TWO_ROWS = [[b"TXPOWER", b"0", b"48", b"128", b"1", b"5"], [b"SHIPNAME", b"1", b"16", b"64", b"0", b"SEA WOLF"]]

FILE_SEEDS = {
    # Whole files, as a supplier ships them.
    "cfg-two-settings": protected(cfg(b"KX7730215548", TWO_ROWS)),
    "cfg-one-per-line": protected(cfg(b"KX7730215549", TWO_ROWS, b"\r\n"), b"\r\n"),
    "cfg-foreign-part": protected(cfg(b"ZX100", TWO_ROWS)),
    "cfg-kind-2-and-flags": protected(cfg(b"KX7730215548", [[b"K2", b"2", b"16", b"64", b"-1", b"7"],
                                                            [b"F", b"0", b"-16", b"63", b"2", b"12abc"]])),
    "cfg-truncated": protected(cfg(b"KX7730215548", [[b"A", b"0", b"0", b"0", b"0", b"5"], [b"B", b"1"]])),
    "cfg-long-field": protected(cfg(b"KX7730215548", [[b"N" * 256, b"1", b"0", b"0", b"0", b"x"]])),
    "cfg-wrong-checksum": scrambled(cfg(b"KX7730215548", TWO_ROWS) + b"0"),
    "wireless-config": protected(b"header\na=1\nb=2\n#"),
    "wireless-crlf-body": protected(b"header\r\na=1\r\nb=2\r\n#", b"\r\n"),
    # Plain texts: the target scrambles and checksums them itself.
    "plain-cfg": cfg(b"KX7730215548", TWO_ROWS),
    "plain-hash-in-name": b"KX7730215548|A|0|0|0|0|5|B#",
    "plain-wireless": b"header\na=1\n#",
    "plain-txt": b"remark\r\nnvseti \"A\",1,0,0,0\r\nnvsets \"B\",\"t\",0,0,0\n",
}

TEXT_SEEDS = {
    "integer-line": b"nvseti \"TXPOWER\",5,48,1,128",
    "string-line": b"nvsets \"SHIPNAME\",\"SEA WOLF\",0,0,0",
    "hex-value": b"nvseti \"N\",0x1F,0,0,0",
    "short-line": b"nvsets \"N\",\"t\",0",
    "text-before-command": b"set: nvsets \"N\",\"a,b\",0,0,0",
    "answer-number": b"0012 volts",
    "answer-negative": b" -2147483648",
    "answer-too-big": b"99999999999",
    "answer-noapp": b"NOAPP",
    "answer-utf8": "Café".encode(),
}


if __name__ == "__main__":
    write("modemcfg_file", FILE_SEEDS)
    write("modemcfg_text", TEXT_SEEDS)
