#!/usr/bin/env python3
"""Outside readers of the health endpoint's documents, for the engine's tests.

  health_peer.py parse FILE         Prometheus text exposition through prometheus_client's parser:
                                    one "family NAME TYPE" line per family, then one
                                    "sample NAME {labels} VALUE" line per sample (labels sorted)
  health_peer.py schema SCHEMA DOC...  JSON Schema validation of status documents: "ok DOC" each
"""
import json
import sys


def parse(path):
    from prometheus_client.parser import text_string_to_metric_families

    with open(path, encoding="utf-8") as f:
        text = f.read()
    for family in text_string_to_metric_families(text):
        print(f"family {family.name} {family.type}")
        for sample in family.samples:
            labels = ",".join(f"{k}={v}" for k, v in sorted(sample.labels.items()))
            print(f"sample {sample.name} {{{labels}}} {sample.value!r}")


def schema(schema_path, docs):
    import jsonschema

    with open(schema_path, encoding="utf-8") as f:
        checker = jsonschema.Draft7Validator(json.load(f))
    failed = False
    for doc_path in docs:
        with open(doc_path, encoding="utf-8") as f:
            doc = json.load(f)
        errors = sorted(checker.iter_errors(doc), key=lambda e: list(e.path))
        for error in errors:
            failed = True
            print(f"invalid {doc_path}: {'/'.join(map(str, error.path))}: {error.message}")
        if not errors:
            print(f"ok {doc_path}")
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "parse":
        parse(argv[1])
        return 0
    if len(argv) >= 3 and argv[0] == "schema":
        return schema(argv[1], argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
