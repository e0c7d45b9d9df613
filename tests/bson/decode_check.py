"""Decodes one BSON document with python3-bson, an encoder we did not write.

Usage: decode_check.py FILE

Prints one line per element, "key<TAB>type<TAB>value" (object ids as their 24 hex digits),
then "roundtrip ok" when encoding the decoded document again gives back the very bytes of
FILE, or "roundtrip differs". A document python3-bson refuses prints "invalid: <reason>" and
exits with status 1.
"""
import sys

import bson


def main() -> int:
    with open(sys.argv[1], "rb") as handle:
        data = handle.read()
    out = sys.stdout.buffer
    try:
        document = bson.decode(data)
    except Exception as error:  # any refusal of the decoder is the answer
        out.write(f"invalid: {error}\n".encode())
        return 1
    for key, value in document.items():
        out.write(f"{key}\t{type(value).__name__}\t{value}\n".encode("utf-8"))
    out.write(b"roundtrip ok\n" if bson.encode(document) == data else b"roundtrip differs\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
