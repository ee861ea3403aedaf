#!/usr/bin/env python3
"""An independent reader of the cooked texture siblings, written from the DDS (with its DX10
extension) and KTX 2.0 definitions; it shares no code with the engine.

    cooked_texture_info.py FILE

Checks every header field the cooker must set, the data format descriptor, the level index and
the level sizes implied by the block size, and prints one JSON object:
    {"container": "dds"|"ktx2", "format": "BC7"|"ASTC 4x4"|...|"ETC2 RGBA",
     "width": W, "height": H, "levels": [[w, h, offset, length], ...]}
A file that breaks a rule prints "invalid: <reason>" and exits 1.
"""
import json
import struct
import sys

KTX2_ID = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])
# vkFormat -> (name, block width, block height, colour model, [(channel, bit offset, bit length)])
KTX2_FORMATS = {
    151: ("ETC2 RGBA", 4, 4, 161, [(15, 0, 63), (2, 64, 63)]),
    157: ("ASTC 4x4", 4, 4, 162, [(0, 0, 127)]),
    165: ("ASTC 6x6", 6, 6, 162, [(0, 0, 127)]),
    171: ("ASTC 8x8", 8, 8, 162, [(0, 0, 127)]),
}


class Invalid(Exception):
    pass


def need(condition, reason):
    if not condition:
        raise Invalid(reason)


def level_size(w, h, bw, bh):
    return ((w + bw - 1) // bw) * ((h + bh - 1) // bh) * 16


def chain(width, height, count):
    sizes = []
    w, h = width, height
    for _ in range(count):
        sizes.append((w, h))
        w, h = max(1, w // 2), max(1, h // 2)
    return sizes


def read_dds(data):
    need(len(data) >= 148, "shorter than the DDS and DX10 headers")
    need(data[:4] == b"DDS ", "no DDS magic")
    (size, flags, height, width, pitch, depth, mips) = struct.unpack_from("<7I", data, 4)
    need(size == 124, "header size is not 124")
    need(flags & 0x1007 == 0x1007, "CAPS, HEIGHT, WIDTH and PIXELFORMAT flags missing")
    pf_size, pf_flags = struct.unpack_from("<2I", data, 76)
    need(pf_size == 32 and pf_flags & 0x4, "pixel format is not a FOURCC one")
    need(data[84:88] == b"DX10", "FOURCC is not DX10")
    caps = struct.unpack_from("<I", data, 108)[0]
    need(caps & 0x1000, "DDSCAPS_TEXTURE missing")
    dxgi, dimension, misc, array_size, misc2 = struct.unpack_from("<5I", data, 128)
    need(dxgi == 98, "DXGI format %d is not BC7_UNORM" % dxgi)
    need(dimension == 3, "resource dimension is not TEXTURE2D")
    need(array_size == 1 and misc == 0, "not a single 2D texture")
    need(width > 0 and height > 0 and depth <= 1, "bad extent")
    count = max(1, mips)
    need(count <= len(chain_to_one(width, height)), "more levels than the extent allows")
    if count > 1:
        need(flags & 0x20000, "MIPMAPCOUNT flag missing")
        need(caps & 0x400008 == 0x400008, "COMPLEX and MIPMAP caps missing")
    need(pitch == level_size(width, height, 4, 4), "linear size is not the first level's size")
    levels = []
    offset = 148
    for (w, h) in chain(width, height, count):
        length = level_size(w, h, 4, 4)
        levels.append([w, h, offset, length])
        offset += length
    need(offset == len(data), "file is %d bytes, levels end at %d" % (len(data), offset))
    return {"container": "dds", "format": "BC7", "width": width, "height": height, "levels": levels}


def chain_to_one(width, height):
    sizes = [(width, height)]
    while sizes[-1] != (1, 1):
        w, h = sizes[-1]
        sizes.append((max(1, w // 2), max(1, h // 2)))
    return sizes


def read_ktx2(data):
    need(len(data) >= 80, "shorter than the KTX2 header")
    need(data[:12] == KTX2_ID, "no KTX2 identifier")
    (vk_format, type_size, width, height, depth, layers, faces, level_count,
     scheme) = struct.unpack_from("<9I", data, 12)
    dfd_offset, dfd_length, kvd_offset, kvd_length = struct.unpack_from("<4I", data, 48)
    sgd_offset, sgd_length = struct.unpack_from("<2Q", data, 64)
    need(vk_format in KTX2_FORMATS, "vkFormat %d is not a cooked one" % vk_format)
    name, bw, bh, model, samples = KTX2_FORMATS[vk_format]
    need(type_size == 1, "typeSize of a block format must be 1")
    need(width > 0 and height > 0 and depth == 0, "not a 2D extent")
    need(layers == 0 and faces == 1, "not a single texture")
    need(scheme == 0 and sgd_offset == 0 and sgd_length == 0, "supercompressed")
    need(1 <= level_count <= len(chain_to_one(width, height)), "level count %d" % level_count)
    need(dfd_offset == 80 + 24 * level_count, "DFD does not follow the level index")

    # Data format descriptor: total size, then one basic descriptor block.
    need(dfd_offset + dfd_length <= len(data), "DFD past the end")
    total = struct.unpack_from("<I", data, dfd_offset)[0]
    need(total == dfd_length, "dfdTotalSize differs from the index")
    vendor_type, version_size, model_word, dims = struct.unpack_from("<4I", data, dfd_offset + 4)
    need(vendor_type == 0, "not a Khronos basic descriptor")
    need(version_size & 0xFFFF == 2, "descriptor version is not 2")
    block_size = version_size >> 16
    need(block_size == 24 + 16 * len(samples) and total == 4 + block_size, "descriptor size")
    need(model_word & 0xFF == model, "colour model %d, expected %d" % (model_word & 0xFF, model))
    need((dims & 0xFF) == bw - 1 and ((dims >> 8) & 0xFF) == bh - 1, "texel block dimensions")
    bytes_plane0 = struct.unpack_from("<I", data, dfd_offset + 20)[0] & 0xFF
    need(bytes_plane0 == 16, "bytesPlane0 is not 16")
    for i, (channel, bit_offset, bit_length) in enumerate(samples):
        word, position, lower, upper = struct.unpack_from("<4I", data, dfd_offset + 28 + 16 * i)
        need(word & 0xFFFF == bit_offset and (word >> 16) & 0xFF == bit_length, "sample %d bits" % i)
        need((word >> 24) & 0x0F == channel, "sample %d channel" % i)
        need(lower == 0 and upper == 0xFFFFFFFF, "sample %d range" % i)

    # Key/value data: length-prefixed "key\0value" entries, each padded to 4 bytes.
    if kvd_length:
        need(kvd_offset == dfd_offset + dfd_length, "key/value data does not follow the DFD")
        at = kvd_offset
        while at < kvd_offset + kvd_length:
            entry = struct.unpack_from("<I", data, at)[0]
            need(b"\0" in data[at + 4:at + 4 + entry], "key without its NUL")
            at += 4 + entry
            at += (4 - at % 4) % 4
        need(at == kvd_offset + kvd_length, "key/value entries overrun")

    levels = []
    previous_offset = None
    for i, (w, h) in enumerate(chain(width, height, level_count)):
        offset, length, uncompressed = struct.unpack_from("<3Q", data, 80 + 24 * i)
        need(length == level_size(w, h, bw, bh), "level %d is %d bytes" % (i, length))
        need(uncompressed == length, "level %d uncompressed length" % i)
        need(offset % 16 == 0, "level %d not aligned to 16" % i)
        need(offset + length <= len(data), "level %d past the end" % i)
        # Levels are stored smallest first: each level lies after the next smaller one.
        if previous_offset is not None:
            need(offset + length <= previous_offset, "level %d is not stored before level %d" % (i, i - 1))
        previous_offset = offset
        levels.append([w, h, offset, length])
    need(levels[-1][2] >= kvd_offset + kvd_length, "levels overlap the headers")
    need(levels[0][2] + levels[0][3] == len(data), "bytes after the largest level")
    return {"container": "ktx2", "format": name, "width": width, "height": height, "levels": levels}


def main():
    data = open(sys.argv[1], "rb").read()
    try:
        info = read_dds(data) if data[:4] == b"DDS " else read_ktx2(data)
    except (Invalid, struct.error) as e:
        print("invalid: %s" % e)
        return 1
    print(json.dumps(info))
    return 0


if __name__ == "__main__":
    sys.exit(main())
