#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_messages: real records as a host sends them to the dealer."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "messages")
os.makedirs(out, exist_ok=True)


def node_record(name, female=False):
    b = bytearray(124)
    b[2:2 + len(name)] = name.encode("latin-1")[:30]
    struct.pack_into("<h", b, 107, 1 if female else 0)
    return bytes(b)


def message(kind, src, text, to=-1, sender=None):
    b = bytearray(309)
    struct.pack_into("<hhh", b, 2, kind, src, to)
    s = (sender or "user%d" % src).encode("latin-1")[:30]
    b[10:10 + len(s)] = s
    t = text.encode("latin-1")[:255]
    b[41:41 + len(t)] = t
    return bytes(b)


PRIVATE, PUBLIC, LOGOFF, ACTION, DROPPED = 6, 1, 3, 10, 19
DEALER = 200
games = {
    "join_and_play": [(PRIVATE, 1, "on"), (PRIVATE, 2, "ON"), (PRIVATE, 1, "hit"), (PRIVATE, 1, "stay"),
                      (PRIVATE, 2, "dd"), (PRIVATE, 2, "hand"), (PRIVATE, 1, "cd")],
    "split_double": [(PRIVATE, 1, "on"), (PRIVATE, 1, "split"), (PRIVATE, 1, "double 2"),
                     (PRIVATE, 1, "hit 1"), (PRIVATE, 1, "insure"), (PRIVATE, 1, "stay")],
    "info": [(PRIVATE, 3, "help"), (PRIVATE, 3, "scan"), (PRIVATE, 3, "turn"), (PRIVATE, 3, "bet 50"),
             (PRIVATE, 3, "bet $64"), (PRIVATE, 3, "bte"), (PRIVATE, 3, "$")],
    "chat": [(PUBLIC, 4, "BJ HIT 2"), (PUBLIC, 4, "bj on"), (PUBLIC, 4, "hello all")],
    "abuse": [(PRIVATE, 5, "on"), (ACTION, 5, "user5 just slapped Blackjack Dealer across the back of the head!"),
              (ACTION, 5, "user5 is kicking the life out of Blackjack Dealer"), (ACTION, 5, "user5 just shot BJ with a disruptor!")],
    "leave": [(PRIVATE, 1, "on"), (PRIVATE, 2, "on"), (LOGOFF, 1, ""), (DROPPED, 2, ""), (PRIVATE, 1, "off")],
}
for name, steps in games.items():
    data = node_record("^A^pTester", female=(len(name) % 2 == 0))
    for kind, src, text in steps:
        data += message(kind, src, text, to=DEALER if kind == ACTION else -1)
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
