#!/usr/bin/env python3
"""Writes the status-name table of GetNSTATUSInfo (TCertificateProviderNSTATUS.inc).

Rows: STATUS_SUCCESS first, then every NTSTATUS code of the toolchain's ntstatus.h in header
order, then every NTE_ code of its winerror.h in header order. Descriptions: the comment the
header gives for the code (a trailing comment, or a "MessageText:" block above the define),
else the English text of the system's message table for that code (the NT status table of
ntdll.dll for NTSTATUS codes, the system table of kernelbase.dll for NTE_ codes and for the
value 0, which both tables share), else "".

    tools/make-nstatus-table.py --include DIR --ntdll FILE --system FILE --output FILE
    tools/make-nstatus-table.py ... --check      (exit 1 when FILE differs from what it would write)
"""

import argparse
import re
import struct
import sys

DEFINE_NTSTATUS = re.compile(r"^\s*#\s*define\s+(\w+)\s+\(\s*\(\s*NTSTATUS\s*\)\s*(0x[0-9A-Fa-f]+)L?\s*\)")
DEFINE_NTE = re.compile(r"^\s*#\s*define\s+(NTE_\w+)\s+(?:_HRESULT_TYPEDEF_\(\s*(0x[0-9A-Fa-f]+)L?\s*\)|(0x[0-9A-Fa-f]+|\d+)L?)\s*(.*)$")
TRAILING_COMMENT = re.compile(r"/\*(.*?)\*/|//(.*)$")
LANG_ENGLISH_US = 0x409


def header_rows(path, pattern, code_of):
    """(name, code, comment) in header order; comment from the define's own line or from a
    MessageText block of // lines just above it."""
    rows = []
    block = None   # lines of the MessageText block being read
    text = []
    with open(path, encoding="latin-1") as fh:
        for line in fh:
            stripped = line.strip()
            if stripped.startswith("//"):
                body = stripped[2:].strip()
                if body == "MessageText:":
                    block, text = True, []
                elif block and body:
                    text.append(body)
                continue
            m = pattern.match(line)
            if m:
                name, code = code_of(m)
                comment = ""
                tail = TRAILING_COMMENT.search(line[m.end():] if m.re is DEFINE_NTSTATUS else (m.group(4) or ""))
                if tail:
                    comment = (tail.group(1) or tail.group(2) or "").strip()
                elif block and text:
                    comment = " ".join(text)
                rows.append((name, code, comment))
            if stripped:
                block, text = None, []
    return rows


def rva_to_offset(sections, rva):
    for va, vsize, ptr, size in sections:
        if va <= rva < va + max(vsize, size):
            return rva - va + ptr
    raise ValueError("RVA 0x%x outside the sections" % rva)


def message_table(path, lang=LANG_ENGLISH_US):
    """{id: text} of the PE file's message table in that language ({} when it has none)."""
    with open(path, "rb") as fh:
        data = fh.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    nsec, optsize = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    directories = opt + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    sections = []
    for i in range(nsec):
        vsize, va, size, ptr = struct.unpack_from("<IIII", data, opt + optsize + 40 * i + 8)
        sections.append((va, vsize, ptr, size))
    if not rsrc_rva:
        return {}
    base = rva_to_offset(sections, rsrc_rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, offset + 12)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", data, offset + 16 + 8 * i)

    table = {}
    for type_id, type_ptr in entries(base):
        if type_id != 11:  # RT_MESSAGETABLE
            continue
        for _name, name_ptr in entries(base + (type_ptr & 0x7FFFFFFF)):
            for lang_id, leaf in entries(base + (name_ptr & 0x7FFFFFFF)):
                if lang_id != lang:
                    continue
                data_rva = struct.unpack_from("<I", data, base + leaf)[0]
                offset = rva_to_offset(sections, data_rva)
                for b in range(struct.unpack_from("<I", data, offset)[0]):
                    low, high, entry = struct.unpack_from("<III", data, offset + 4 + 12 * b)
                    entry += offset
                    for msg_id in range(low, high + 1):
                        length, flags = struct.unpack_from("<HH", data, entry)
                        raw = data[entry + 4:entry + length]
                        text = raw.decode("utf-16-le" if flags & 1 else "latin-1").split("\0")[0]
                        table.setdefault(msg_id, " ".join(text.split()))
                        entry += length
    return table


def c_text(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\\\"":
            out.append("\\" + ch)
        elif 0x20 <= code < 0x7F and ch != "?":
            out.append(ch)
        elif code < 0x100:
            out.append("\\%03o" % code)  # 8-bit Windows text; octal never runs into the next digit
        else:
            out.append("?")
    return '"' + "".join(out) + '"'


def build(args):
    ntdll = message_table(args.ntdll) if args.ntdll else {}
    system = message_table(args.system) if args.system else {}
    status = header_rows(args.include + "/ntstatus.h", DEFINE_NTSTATUS,
                         lambda m: (m.group(1), int(m.group(2), 16)))
    nte = header_rows(args.include + "/winerror.h", DEFINE_NTE,
                      lambda m: (m.group(1), int(m.group(2) or m.group(3), 0)))
    first = [r for r in status if r[0] == "STATUS_SUCCESS"]
    if len(first) != 1 or first[0][1] != 0:
        raise SystemExit("ntstatus.h has no STATUS_SUCCESS 0")
    rows = first + [r for r in status if r[0] != "STATUS_SUCCESS"] + nte
    sources = {"header": 0, "ntdll": 0, "system": 0, "none": 0}
    lines = []
    for index, (name, code, comment) in enumerate(rows):
        is_status = index < len(rows) - len(nte)
        if comment:
            description, source = comment, "header"
        elif is_status and code in ntdll:
            description, source = ntdll[code], "ntdll"
        elif (not is_status or code == 0) and code in system:
            description, source = system[code], "system"
        else:
            description, source = "", "none"
        sources[source] += 1
        lines.append("    {0x%08XU, %s, %s}," % (code, c_text(name), c_text(description)))
    head = [
        "// Generated by tools/make-nstatus-table.py from the toolchain's ntstatus.h and winerror.h;",
        "// do not edit. %d rows: %d NTSTATUS codes (STATUS_SUCCESS first, then header order), %d NTE_ codes."
        % (len(rows), len(rows) - len(nte), len(nte)),
        "// Descriptions: %d from the headers, %d from ntdll's message table, %d from the system's, %d none."
        % (sources["header"], sources["ntdll"], sources["system"], sources["none"]),
    ]
    return "\n".join(head + lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--include", required=True, help="the toolchain's include folder")
    parser.add_argument("--ntdll", help="ntdll.dll whose message table names the NTSTATUS codes")
    parser.add_argument("--system", help="kernelbase.dll (the system message table)")
    parser.add_argument("--output", required=True)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    text = build(args)
    if args.check:
        try:
            with open(args.output, encoding="ascii") as fh:
                current = fh.read()
        except OSError:
            current = None
        if current != text:
            sys.stderr.write("%s is not what the headers give; run without --check\n" % args.output)
            return 1
        return 0
    with open(args.output, "w", encoding="ascii", newline="\n") as fh:
        fh.write(text)
    sys.stdout.write(text.split("\n", 3)[1][3:] + "\n" + text.split("\n", 3)[2][3:] + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
