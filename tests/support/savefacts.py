"""What the end-to-end tests and the tools know about a save file and the editor's words,
written down once; tests/support/SaveFacts.h holds the same facts for the C++ tests."""
import struct

# The money: a signed 32-bit little-endian number at this byte of a save.
MONEY_OFFSET = 400021
# A sample save ends right after the money.
SAMPLE_SIZE = 400025

WRITTEN = "データを書き換えました。"
NOT_AN_INTEGER = "'{}' は整数ではありません."
CANNOT_CREATE = "ﾌｧｲﾙ {} を作成できません"
WRITE_ERROR = "ｽﾄﾘｰﾑへの書き込みｴﾗｰ"
ALREADY_RUNNING = "すでに起動しています"
EXIT_QUESTION = "作業を終了しますか？"


def sample_bytes(size=SAMPLE_SIZE, money=None):
    """A sample save: byte i is (7 * i + i // 251) mod 256, a pattern that shows any moved or
    changed byte, and, given money, that number at MONEY_OFFSET."""
    data = bytearray((i * 7 + i // 251) & 0xFF for i in range(size))
    if money is not None:
        data[MONEY_OFFSET:MONEY_OFFSET + 4] = struct.pack("<i", money)
    return bytes(data)


def with_money(data, money):
    """The same bytes with another number in the money."""
    changed = bytearray(data)
    changed[MONEY_OFFSET:MONEY_OFFSET + 4] = struct.pack("<i", money)
    return bytes(changed)


def money_of(data):
    return struct.unpack("<i", data[MONEY_OFFSET:MONEY_OFFSET + 4])[0]


def make_save(path, money):
    """Writes a sample save holding money; returns its bytes."""
    data = sample_bytes(money=money)
    with open(path, "wb") as f:
        f.write(data)
    return data
