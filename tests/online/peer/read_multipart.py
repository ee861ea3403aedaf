#!/usr/bin/python3
"""Reads one multipart/form-data request body with python-multipart (an outside reader, not
engine code) and prints its parts as JSON lines, in order: the form name, the file name, the
part's content type, its size and the SHA-256 of its bytes.

    read_multipart.py '<Content-Type header value>' <body file>
"""
import hashlib
import json
import sys

import multipart
from multipart.multipart import parse_options_header


def main():
    content_type, body_path = sys.argv[1], sys.argv[2]
    kind, params = parse_options_header(content_type)
    if kind != b"multipart/form-data":
        print("not multipart: %r" % kind, file=sys.stderr)
        return 2
    boundary = params[b"boundary"]
    parts = []
    state = {"field": b"", "value": b"", "headers": {}, "data": []}

    def on_part_begin():
        state["headers"] = {}
        state["data"] = []

    def on_header_field(data, start, end):
        state["field"] += data[start:end]

    def on_header_value(data, start, end):
        state["value"] += data[start:end]

    def on_header_end():
        state["headers"][state["field"].decode().lower()] = state["value"]
        state["field"] = b""
        state["value"] = b""

    def on_part_data(data, start, end):
        state["data"].append(data[start:end])

    def on_part_end():
        content = b"".join(state["data"])
        _, disposition = parse_options_header(state["headers"].get("content-disposition", b""))
        parts.append({
            "name": disposition.get(b"name", b"").decode(),
            "filename": disposition.get(b"filename", b"").decode(),
            "contentType": state["headers"].get("content-type", b"").decode(),
            "size": len(content),
            "sha256": hashlib.sha256(content).hexdigest(),
        })

    parser = multipart.MultipartParser(boundary, {
        "on_part_begin": on_part_begin,
        "on_header_field": on_header_field,
        "on_header_value": on_header_value,
        "on_header_end": on_header_end,
        "on_part_data": on_part_data,
        "on_part_end": on_part_end,
    })
    with open(body_path, "rb") as body:
        data = body.read()
    if parser.write(data) != len(data):
        print("parser stopped early", file=sys.stderr)
        return 3
    parser.finalize()
    for part in parts:
        print(json.dumps(part, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
