#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets for device lines, file names and
settings lists: lines as the transceiver frames them, the wireless module's
answers, update file names and versions, readable settings lists, and whole
byte streams from the device end of the line.

Run once from the repository root; the seeds are checked in, so the fuzz runs
never need this script. It frames sentences itself: "$", the body, "*", two
upper-case hex digits of the XOR of the body, CR LF.
"""

from seedfolder import write



def sentence(body, start=b"$"):
    total = 0
    for b in body:
        total ^= b
    return start + body + b"*" + ("%02X" % total).encode() + b"\r\n"


ANSWER = sentence(b"PQVM,255,3,0,140201.01.02.03,0")
GIVE_UP = sentence(b"PQVM,256,0,0,,0")
AIS = sentence(b"AIVDO,1,1,,A,B5NU=J@0005Wf=5<ru9Qwp`5kP06,0", b"!")
WIRELESS = sentence(b"PQVM,EPV,R,1,S,180300.01.00.00,0")
ACCEPTED = sentence(b"PQVM,FTA,1")
REFUSED = sentence(b"PQVM,FTA,0")

ANSWER_SEEDS = {
    "answer": ANSWER,
    "answer-empty-text": sentence(b"PQVM,255,3,0,,0"),
    "answer-without-text": sentence(b"PQVM,255,3"),
    "answer-longer-address": sentence(b"PQVMX,255,3,0,1.02,0"),
    "answer-after-noise": b"\x00\xffxx" + ANSWER,
    "give-up": GIVE_UP,
    "other-code": sentence(b"PQVM,100,3,0,WRONG,0"),
    "code-with-blanks-and-sign": sentence(b"PQVM, +255,3,0,TEXT,0"),
    "code-too-long": sentence(b"PQVM,000000000000000000000000255,3,0,TEXT,0"),
    "ais-sentence": AIS,
    "checksum-wrong": b"$PQVM,255,3,0,WRONG,0*00\r\n",
    "greeting": b"UUUUUUUU\r\n",
    "seven-u": b"UUUUUUU\r\n",
    "wireless-version": WIRELESS,
    "wireless-version-with-bars": b"$PQVM,EPV,R,1|S|180300.01.00.00|0\r\n",
    "number-and-unit": b"12 knots",
    "number-beyond-int": b"-99999999999",
    "prefix-then-line": b"$PQVM,EPV\n$PQVM,EPV,R,1,S,1.0,0",
}

ANNOUNCEMENT_SEEDS = {
    "accepted": ACCEPTED,
    "refused": REFUSED,
    "accepted-bare": b"$PQVM,FTA,1",
    "negative": b"$PQVM,FTA,-1",
    "digits-then-letters": b"$PQVM,FTA,1x,7",
    "huge-number": b"$PQVM,FTA,99999999999999999999999999999999",
    "zeros": b"$PQVM,FTA,00000000000000000000000000000000",
    "no-number": b"$PQVM,FTA,abc",
    "no-third-field": sentence(b"PQVM,FTA"),
    "noise-before": b"xx" + ACCEPTED,
    "own-announcement": sentence(b"PQVM,FTS,1000,/cfg/net.cfg"),
    "name-config": b"/cfg/net.cfg",
    "name-image": b"/upd/180300",
    "name-utf8": "/cfg/bild-äöü-ß.cfg".encode(),
    "name-comma": b"/cfg/a,b.cfg",
    "name-long": b"/cfg/" + b"n" * 70 + b".cfg",
}

UPDATE_FILE_SEEDS = {
    "older-device": b"140201.01.02.03\n140201_01_02_04.img",
    "same-version": b"140201.01.02.03\n140201_01_02_03.img",
    "newer-device": b"140201.01.02.10\n140201_01_02_03.hex",
    "all-99": b"140201.99.99.99\n140201_01_02_03.img",
    "noapp": b"NOAPP\n150201_01_02_03.img",
    "family-1502": b"150201.01.02.03\n150201_01_02_04.img",
    "letters-in-fields": b"140201.0a.02.03\n1402ab_cd_ef_gh.img",
    "short-name": b"1402\n1402",
    "wireless": b"180300.01.00.00\n180300_01_00_01.img",
    "non-ascii-digit": "140201.01.0\u0662.03\n140201_01_02_03.img".encode(),
    "config-names": b"net.cfg\nNET.CFG",
}

SETTINGS_LIST_SEEDS = {
    "two-settings": b"TXPOWER|0|48|128|1|5\nSHIPNAME|1|16|64|0|SEA WOLF\n",
    "remarks-and-crlf": b"# NAME|KIND|PARAM1|PARAM2|FLAG|VALUE\r\n\r\nTXPOWER|0|48|128|1|5\r\n",
    "text-kept-exactly": b'NOTE|1|0|0|1| a, b "c" \n',
    "empty-text": b"CALLSIGN|1|0|0|0|\n",
    "limits": b"LOW|0|-2147483648|2147483647|0|-2147483648\n",
    "kind-2": b"SPARE|2|0|0|0|7\n",
    "utf8-text": "HOME|1|0|0|0|Ærø\n".encode(),
    "byte-order-mark": b"\xef\xbb\xbfTXPOWER|0|48|128|1|5\n",
    "long-name": b"N" * 255 + b"|0|0|0|0|1\n",
    "too-few-fields": b"TXPOWER|0|48|128|1\n",
    "hash-in-text": b"NOTE|1|0|0|0|a # b\n",
}

# Byte streams from the device end of the line, as the dialog's readers meet
# them: answers between other traffic, the greeting, half lines, the module's
# version and its answer to an announcement.
STREAM_SEEDS = {
    "answer": ANSWER,
    "answer-between-traffic": AIS + b"$GPTXT,01,01,02,hello*00\r\n" + ANSWER,
    "give-up": GIVE_UP,
    "greeting-then-answer": b"UUUUUUUU\r\n" + ANSWER,
    "half-line-then-answer": b"$PQVM,255,3,0,cut" + ANSWER,
    "long-line": b"x" * 300 + b"\n" + ANSWER,
    "wireless-version": AIS + WIRELESS,
    "file-accepted": ACCEPTED,
    "file-refused-then-accepted": REFUSED + ACCEPTED,
    "binary-noise": bytes(range(256)),
}


if __name__ == "__main__":
    write("answers", ANSWER_SEEDS)
    write("fileannouncement", ANNOUNCEMENT_SEEDS)
    write("updatefiles", UPDATE_FILE_SEEDS)
    write("settingslist", SETTINGS_LIST_SEEDS)
    write("device_stream", STREAM_SEEDS)
