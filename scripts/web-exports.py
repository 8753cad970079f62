#!/usr/bin/env python3
"""Writes the symbols that WebAssembly side modules import from the main module, one JSON list
for emcc's -sEXPORTED_FUNCTIONS=@FILE, so the main module exports only those (and `extra`).
Usage: web-exports.py OUT EXTRA_SYMBOLS_COMMA_SEPARATED MODULE..."""
import json
import sys


def leb(data, at):
    value = shift = 0
    while True:
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, at


def name(data, at):
    n, at = leb(data, at)
    return data[at:at + n].decode(), at + n


def symbols_of(path):
    """(imports from the main module, exports) of one side module."""
    data = open(path, "rb").read()
    if data[:4] != b"\0asm":
        sys.exit(f"web-exports: {path} is not a WebAssembly module")
    at = 8
    found, exported = [], []
    while at < len(data):
        section, at = data[at], at + 1
        size, at = leb(data, at)
        end = at + size
        if section == 2:
            count, at = leb(data, at)
            for _ in range(count):
                module, at = name(data, at)
                field, at = name(data, at)
                kind, at = data[at], at + 1
                if kind == 0:  # function: type index
                    _, at = leb(data, at)
                elif kind == 1:  # table: type, limits
                    at += 1
                    flags, at = leb(data, at)
                    _, at = leb(data, at)
                    if flags & 1:
                        _, at = leb(data, at)
                elif kind == 2:  # memory: limits
                    flags, at = leb(data, at)
                    _, at = leb(data, at)
                    if flags & 1:
                        _, at = leb(data, at)
                elif kind == 3:  # global: type, mutability
                    at += 2
                elif kind == 4:  # tag
                    at += 1
                    _, at = leb(data, at)
                if module == "env" and kind == 0 or module in ("GOT.func", "GOT.mem"):
                    found.append(field)
        elif section == 7:
            count, at = leb(data, at)
            for _ in range(count):
                field, at = name(data, at)
                at += 1
                _, at = leb(data, at)
                exported.append(field)
        at = end
    return found, exported


out, extra, modules = sys.argv[1], sys.argv[2], sys.argv[3:]
symbols = set(s for s in extra.split(",") if s)
tables = {m: symbols_of(m) for m in modules}
for m, (wanted, _) in tables.items():
    # What a module imports from another side module (loaded before it) is not the main
    # module's; what it imports and defines itself (type information, weak definitions) is the
    # main module's too, so that both sides use the main module's one.
    others = set().union(*(exported for n, (_, exported) in tables.items() if n != m))
    symbols.update(set(wanted) - others)
# Symbols the loader provides itself are not the main module's.
symbols -= {"memory", "__indirect_function_table", "__stack_pointer", "__memory_base", "__table_base"}
with open(out, "w") as f:
    json.dump(sorted("_" + s for s in symbols), f)
