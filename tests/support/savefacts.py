"""What the end-to-end tests and the tools know about a save file and the editor's words. The
facts are written down once, in SaveFacts.h beside this file, for the C++ tests; this module
reads them from there: the numbers, the texts (with {} where the header has %1) and the sample's
byte pattern."""
import os
import re
import struct

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "SaveFacts.h")


def _read_facts():
    with open(_HEADER, encoding="utf-8") as f:
        text = f.read()
    facts = {name: int(value) for name, value in re.findall(r"constexpr qint64 (\w+) = (\d+);", text)}
    for name, literal in re.findall(r'inline const QString (\w+) = QStringLiteral\("((?:[^"\\]|\\.)*)"\);', text):
        facts[name] = literal.replace("%1", "{}")
    pattern = re.search(r"SampleByte\(qint64 i\)\s*\{\s*return char\((.+?)\);", text).group(1)
    # The header's integer division, in Python's words.
    facts["SampleByte"] = eval("lambda i: " + pattern.replace("/", "//"))  # noqa: S307 (our own header)
    return facts


def _python_name(name):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper()


_FACTS = _read_facts()
globals().update({_python_name(name): value for name, value in _FACTS.items() if name != "SampleByte"})
_sample_byte = _FACTS["SampleByte"]
# Named here too, for readers and linters: each comes from the header.
MONEY_OFFSET, SAMPLE_SIZE = _FACTS["MoneyOffset"], _FACTS["SampleSize"]


def sample_bytes(size=SAMPLE_SIZE, money=None):
    """A sample save: a byte pattern that shows any moved or changed byte, and, given money,
    that number at MONEY_OFFSET."""
    data = bytearray(_sample_byte(i) & 0xFF for i in range(size))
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
