#!/usr/bin/env python3
"""Writes a sample save file: 400,025 bytes, 12345 in money at offset 400021, and every other
byte a recognisable pattern (byte i is (7 * i + i // 251) mod 256)."""
import struct
import sys

MONEY_OFFSET = 400021
data = bytearray((i * 7 + i // 251) & 0xFF for i in range(MONEY_OFFSET + 4))
data[MONEY_OFFSET:MONEY_OFFSET + 4] = struct.pack("<i", 12345)
with open(sys.argv[1], "wb") as f:
    f.write(data)
