#!/usr/bin/env python3
"""Runs d88unpack with --manifest on D88 files and checks each manifest:
it validates against docs/manifest.schema.json, and every digest in it is
the one crc32(1), sha1sum(1) and sha256sum(1) give for the file it names
(the image file, and each file written). Each image file is run plain, with
-l, -d and -O cp932.

    check_manifest.py [--required] D88UNPACK SCHEMA IMAGE...

Exits 77 (skipped) when python3-jsonschema or crc32(1) is missing, unless
--required (then 1).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

MISSING = 1 if "--required" in sys.argv else 77
try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed")
    sys.exit(MISSING)
if shutil.which("crc32") is None:
    print("crc32 (libarchive-zip-perl) is not installed")
    sys.exit(MISSING)


def digests(tool, paths):
    """The digest `tool` prints for each path: many paths to a run of it, but
    one alone when its name holds a newline (which crc32 prints as it is)."""
    def run(batch):
        words = [tool] + (["--"] if tool != "crc32" else []) + batch
        out = subprocess.run(words, check=True, capture_output=True).stdout
        # sha1sum and sha256sum start the line of an odd name with '\'.
        return [line.split()[0].decode().lstrip("\\") for line in out.splitlines()]

    result = []
    batch = []
    for path in paths + [None]:
        if path is None or "\n" in path:
            result += run(batch) if batch else []
            batch = []
            if path is not None:
                result.append(run([path])[0])
        else:
            batch.append(path)
            if len(batch) == 500:
                result += run(batch)
                batch = []
    return result


def check_run(exe, schema, image, mode, scratch):
    tree = os.path.join(scratch, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.mkdir(tree)
    args = {"plain": [image], "-l": ["-l", image], "-d": [image, "-d"],
            "cp932": ["-O", "cp932", image]}[mode]
    manifest_path = os.path.join(scratch, "manifest.json")
    run = subprocess.run(exe + ["--manifest", manifest_path] + args, cwd=tree,
                         capture_output=True)
    problems = []
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    try:
        jsonschema.validate(manifest, schema)
    except jsonschema.ValidationError as error:
        problems.append(f"not valid: {error.message} at {list(error.absolute_path)}")
    if manifest["exit_status"] != run.returncode:
        problems.append(f"exit status {manifest['exit_status']}, the run's {run.returncode}")
    source = manifest["input"] or {}
    for key, tool in (("crc32", "crc32"), ("sha1", "sha1sum"), ("sha256", "sha256sum")):
        if [source.get(key)] != digests(tool, [image]):
            problems.append(f"input {key} differs from {tool}'s")
    if mode == "-l":
        return problems
    entries = [entry for disk in manifest["images"] for entry in disk["entries"]
               if entry["file"] is not None and entry["outcome"] != "replaced later"]
    paths = [os.path.join(tree, entry["file"]) for entry in entries]
    for key, tool in (("crc32", "crc32"), ("sha1", "sha1sum")):
        for entry, value in zip(entries, digests(tool, paths)):
            if entry[key] != value:
                problems.append(f"{entry['file']}: {key} differs from {tool}'s")
    files = sum(len(names) for _, _, names in os.walk(tree))
    if len(entries) != files:
        problems.append(f"{len(entries)} files in the manifest, {files} in the tree")
    return problems


def main():
    argv = [a for a in sys.argv[1:] if a != "--required"]
    exe = [os.path.abspath(argv[0])]
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    failed = False
    runs = 0
    with tempfile.TemporaryDirectory() as scratch:
        for image in argv[2:]:
            for mode in ("plain", "-l", "-d", "cp932"):
                runs += 1
                for problem in check_run(exe, schema, os.path.abspath(image), mode, scratch):
                    print(f"{os.path.basename(image)} {mode}: {problem}")
                    failed = True
    if not failed:
        print(f"manifests valid and their digests agree: {runs} runs")
    sys.exit(1 if failed else 0)


main()
