#!/usr/bin/python3
"""Builds and reads pak and delta-pak files with nothing but the Python standard library and
lz4.block, so the engine's reader and writer are checked against code they share nothing with.

  pak_tool.py build OUT LAYOUT.json   write a pak   {"sign", "version", "block_size", "entries":
                                                     [{"name", "text"|"hex", "lz4", "size_delta",
                                                     "crc_xor"}]}; version 2 (the default is 1)
                                                     stores LZ4 entries as a block table and blocks
  pak_tool.py read PAK                print the pak as JSON (sizes, CRC and signature verdicts)
  pak_tool.py delta OUT LAYOUT.json   write a delta pak {"parent", "sign", "entries": [{"name",
                                                     "kind", "text"}]}
"""
import hashlib
import json
import struct
import sys
import zlib

import lz4.block


def content(entry):
    if "hex" in entry:
        return bytes.fromhex(entry["hex"])
    return entry.get("text", "").encode()


def compress_in_blocks(data, block_size):
    blocks = [lz4.block.compress(data[i:i + block_size], store_size=False) for i in range(0, len(data), block_size)]
    table = struct.pack("<I", block_size) + b"".join(struct.pack("<I", len(b)) for b in blocks)
    return table + b"".join(blocks)


def decompress_in_blocks(raw, original):
    (block_size,) = struct.unpack_from("<I", raw, 0)
    count = (original + block_size - 1) // block_size
    sizes = struct.unpack_from("<%dI" % count, raw, 4)
    cursor = 4 + 4 * count
    out = b""
    for i, size in enumerate(sizes):
        out += lz4.block.decompress(raw[cursor:cursor + size], uncompressed_size=min(block_size, original - i * block_size))
        cursor += size
    if cursor != len(raw):
        raise ValueError("blocks do not fill the entry")
    return out


def build(out, layout):
    blobs, records = [], []
    offset = 32
    flags = 0
    version = layout.get("version", 1)
    for entry in layout["entries"]:
        data = content(entry)
        stored = data
        if entry.get("lz4"):
            if version >= 2:
                stored = compress_in_blocks(data, layout.get("block_size", 256 << 10))
            else:
                stored = lz4.block.compress(data, store_size=False)
            flags |= 1
        original = len(data) + entry.get("size_delta", 0)
        crc = (zlib.crc32(data) ^ entry.get("crc_xor", 0)) & 0xFFFFFFFF
        name = entry["name"].encode()
        records.append(struct.pack("<I", len(name)) + name + struct.pack("<QQQI", offset, len(stored), original, crc))
        blobs.append(stored)
        offset += len(stored)
    index = b"".join(records)
    if layout.get("sign"):
        flags |= 4
    header = struct.pack("<4sIIIIIQ", b"NPAK", version, len(records), offset, len(index), flags, 0)
    body = header + b"".join(blobs) + index
    if layout.get("sign"):
        body += hashlib.sha256(body).digest()
    with open(out, "wb") as f:
        f.write(body)


def read(path):
    data = open(path, "rb").read()
    magic, version, count, index_offset, index_size, flags, _ = struct.unpack_from("<4sIIIIIQ", data, 0)
    result = {"magic": magic.decode(), "version": version, "count": count, "index_offset": index_offset,
              "index_size": index_size, "flags": flags, "size": len(data), "entries": []}
    if flags & 4:
        result["signature_ok"] = hashlib.sha256(data[:-32]).digest() == data[-32:]
    cursor = index_offset
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, cursor)
        name = data[cursor + 4:cursor + 4 + n].decode()
        off, stored, original, crc = struct.unpack_from("<QQQI", data, cursor + 4 + n)
        cursor += 4 + n + 28
        raw = data[off:off + stored]
        if stored == original:
            payload = raw
        elif version >= 2:
            payload = decompress_in_blocks(raw, original)
        else:
            payload = lz4.block.decompress(raw, uncompressed_size=original)
        result["entries"].append({"name": name, "offset": off, "stored": stored, "original": original,
                                  "crc_ok": zlib.crc32(payload) == crc, "hex": payload.hex()})
    result["index_end"] = cursor
    print(json.dumps(result))


def delta(out, layout):
    payload = b""
    records = []
    for entry in layout["entries"]:
        name = entry["name"].encode()
        kind = entry.get("kind", 1)
        if kind == 2:
            records.append(struct.pack("<I", len(name)) + name + struct.pack("<BQQ", 2, 0, 0))
            continue
        data = entry.get("text", "").encode()
        records.append(struct.pack("<I", len(name)) + name + struct.pack("<BQQ", kind, 88 + len(payload), len(data)))
        payload += data
    index = b"".join(records)
    parent = layout.get("parent", "").encode().ljust(64, b"\0")
    body = struct.pack("<4sIIIII", b"NDPK", 1, len(records), 88 + len(payload), len(index), 0) + parent + payload + index
    if layout.get("sign"):
        body += b"NDPS" + hashlib.sha256(body).digest()
    with open(out, "wb") as f:
        f.write(body)


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "build":
        build(sys.argv[2], json.load(open(sys.argv[3])))
    elif command == "read":
        read(sys.argv[2])
    elif command == "delta":
        delta(sys.argv[2], json.load(open(sys.argv[3])))
    else:
        sys.exit("unknown command " + command)
