#!/usr/bin/env python3
"""Writes the seed inputs of the manifest, key file and signature fuzz targets.

Run once from the repository root; the seeds are checked in, so the fuzz runs
never need this script. The seeds are the lines the tests of files/ use: the
manifest's two line forms and the ones it refuses, the public and secret key
files of the first Ed25519 test vector published with the algorithm, and that
vector's signature of the empty message in the .sig form (the fingerprint,
the first 8 bytes of the key's SHA-256, then the signature).
"""

import base64
import hashlib

from seedfolder import write

DIGEST = b"6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d"
SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
PUBLIC = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
SIGNATURE = bytes.fromhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
    "1cf9b46bd25bf5f0595bbe24655141438e7a100b")
FINGERPRINT = hashlib.sha256(PUBLIC).digest()[:8]


def line(data):
    return base64.b64encode(data) + b"\n"


write("manifest", {
    "text-mark": DIGEST + b"  modem_firmware/140201_01_02_03.img\n",
    "binary-mark": DIGEST + b" *wireless_cfg/net.cfg\n",
    "upper-case-digits": DIGEST.upper() + b"  a.img\n",
    "crlf-and-empty-lines": DIGEST + b"  a.img\r\n\r\n" + DIGEST + b"  b.img\r\n",
    "dot-slash": DIGEST + b"  ./modem_cfg/./m.txt\n",
    "name-with-spaces": DIGEST + b"  wireless_cfg/my net.cfg\n",
    "listed-twice": DIGEST + b"  a.img\n" + DIGEST + b"  ./a.img\n",
    "escaped-name": b"\\" + DIGEST + b"  a\\nb.img\n",
    "leads-out": DIGEST + b"  ../x.img\n",
    "absolute": DIGEST + b"  /etc/passwd\n",
    "drive": DIGEST + b"  C:x.img\n",
    "backslash": DIGEST + b"  modem_cfg\\m.txt\n",
    "control-character-in-name": DIGEST + b"  a\x01b.cfg\n",
    "bsd-form": b"SHA256 (a.img) = " + DIGEST + b"\n",
    "not-utf8": DIGEST + b"  a\xff.img\n",
    "lists-itself": DIGEST + b"  MANIFEST.sha256\n",
})

write("keyfile", {
    "public": b"# ais-bundle public key 21fe31dfa154a261\n" + line(PUBLIC),
    "public-line-alone": base64.b64encode(PUBLIC),
    "two-public-joined-crlf": b"# first\r\n" + line(PUBLIC).replace(b"\n", b"\r\n") + b"\r\n# second\r\n"
    + line(PUBLIC[::-1]).replace(b"\n", b"\r\n"),
    "secret": b"# ais-bundle secret key of the public key 21fe31dfa154a261\n" + line(SEED + PUBLIC),
    "secret-damaged": line(SEED + PUBLIC[:-1] + b"\x00"),
    "cut-short": line(PUBLIC)[:20] + b"\n",
    "not-base64": b"not*base64!\n",
    "no-padding": base64.b64encode(PUBLIC).rstrip(b"=") + b"\n",
    "comments-only": b"# nothing yet\n",
})

write("signature", {
    "vector-signs-empty": b"# ais-bundle signature of MANIFEST.sha256 by the key 21fe31dfa154a261\n"
    + line(FINGERPRINT + SIGNATURE),
    "bare-signature": line(SIGNATURE),
    "unknown-key": line(b"\x00" * 8 + SIGNATURE),
    "two-signatures": line(FINGERPRINT + SIGNATURE) * 2,
    "hex": (FINGERPRINT + SIGNATURE).hex().encode() + b"\n",
})
