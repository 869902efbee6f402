#!/usr/bin/env python3
"""Writes the golden table files: good/ must load (the .tzt ones are exactly what the writer
produces for the table they hold), bad/ must be refused. An independent writer of the layout in
doc/table_file_format.md; run it from this folder to regenerate."""
import os

K = 0xA5  # the data byte transform constant (client/table/table_file_format.h)


def item(tag, data=b"", long_form=False):
    if isinstance(data, str):
        data = data.encode("latin-1")
    n = len(data)
    if long_form or n > 32767:
        head = bytes([tag, 0xFF, 0xFF]) + n.to_bytes(4, "big")
    else:
        head = bytes([tag]) + n.to_bytes(2, "big")
    return head + bytes((K - b) % 256 for b in data)


def image(name, description="", primary="", case="0", columns=(), rows=(), signature=None,
          end=True):
    out = signature or (b"TAMZO DBFILE" + bytes(8))
    out += item(0x01, "1.00") + item(0x20) + item(0x21, name) + item(0x22, description)
    out += item(0x23, primary) + item(0x24, case)
    for cname, cdesc, ctype in columns:
        out += item(0x30) + item(0x31, cname) + item(0x32, cdesc) + item(0x33, bytes([ctype]))
    for row in rows:
        out += item(0x40)
        for cell in row:
            out += item(0x50)
            for line in cell:
                out += item(0x60, line)
    if end:
        out += item(0xFF)
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


os.makedirs("good", exist_ok=True)
os.makedirs("bad", exist_ok=True)
people = dict(name="People", description="staff list", primary="ID", case="0",
              columns=[("ID", "", 1), ("NAME", "full name", 1), ("SALARY", "", 2)],
              rows=[[["k1"], ["ann", "second line"], ["1200.50"]],
                    [["k2"], [], ["-3"]],
                    [["k3"], ["joe;|\\x\n\r\x00\xff"], []]])
write("good/empty_table.tzt", image("Empty"))
write("good/people.tzt", image(**people))
write("good/long_line.tzt", image("Long", columns=[("C", "", 1)], rows=[[["x" * 32768]]]))
write("good/string_list_object.tzt",
      image("TamzoObj", "StringList", columns=[("Value", "", 1)], rows=[[["a"]], [[]], [["c"]]]))
# Not what the writer writes, but a reader must accept it: a free signature tail, a reset item,
# unknown tags, a long length form for short data, an empty line, blanks to normalise.
odd = b"TAMZO DBFILE\x00junk!!!" + item(0x01, "9.99") + item(0x21, "dropped") + item(0x30)
odd += item(0x10) + item(0x7A, "unknown") + item(0x21, "  Odd   name ", True) + item(0x30)
odd += item(0x31, " A  B ") + item(0x33, b"\x02") + item(0x40) + item(0x50) + item(0x60, "")
odd += item(0x60, "v") + item(0x77) + item(0xFF) + b"trailing bytes are never read"
write("good/odd_but_valid.bin", odd)

full = image(**people)
write("bad/cut_before_end.bin", full[:-3])
write("bad/cut_in_line.bin", full[:len(full) // 2])
write("bad/lower_case_signature.bin", image("T", signature=b"tamzo dbfile" + bytes(8)))
write("bad/duplicate_primary.bin",
      image("T", primary="ID", columns=[("ID", "", 1)], rows=[[["a"]], [["A"]]]))
write("bad/two_line_primary.bin",
      image("T", primary="ID", columns=[("ID", "", 1)], rows=[[["a", "b"]]]))
write("bad/empty_name.bin", image("", columns=[("C", "", 1)]))
write("bad/missing_cell.bin", image("T", columns=[("C", "", 1), ("D", "", 1)], rows=[[["x"]]]))
write("bad/huge_length.bin", image("T", end=False) + b"\x60\xff\xff\xff\xff\xff\xf0abc")
write("bad/short_signature.bin", b"TAMZO DBFILE\x00")
