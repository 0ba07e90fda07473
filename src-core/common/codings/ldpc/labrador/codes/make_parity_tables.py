#!/usr/bin/env python3
"""Writes parity_tables.cpp: the compact parity-check tables of the short LDPC codes.

Cell bytes: 0 no term, 0x40 + r the circulant with row i's one in column (i + r) mod M
(r = 0: identity), 0x80 + (j - 1) the AR4JA permutation Pi_j. A cell that is a sum lists its
terms over layers 0, 1, 2. Layout [layer][block row 0..3][block column 0..10].
Run: python3 make_parity_tables.py
"""

I = ("I",)


def phi(r):
    return ("C", r)


def pi(*js):
    return ("P",) + js


def cell_terms(spec):
    """A cell as a list of bytes, one per layer."""
    if spec is None:
        return []
    if spec[0] == "I":
        return [0x40]
    if spec[0] == "C":
        return [0x40 + spec[1]]
    if spec[0] == "IC":  # identity plus a circulant
        return [0x40, 0x40 + spec[1]]
    if spec[0] == "IP":  # identity plus permutations
        return [0x40] + [0x80 + j - 1 for j in spec[1:]]
    if spec[0] == "P":
        return [0x80 + j - 1 for j in spec[1:]]
    raise ValueError(spec)


def table(rows):
    layers = [[[0] * 11 for _ in range(4)] for _ in range(3)]
    for r, row in enumerate(rows):
        for c, spec in enumerate(row):
            for layer, byte in enumerate(cell_terms(spec)):
                layers[layer][r][c] = byte
    return layers


def tc(rows):
    """TC tables from circulant exponents: an int r is Phi^r, ("I", r) is I + Phi^r, None empty."""
    out = []
    for row in rows:
        out.append([None if x is None else (("IC", x[1]) if isinstance(x, tuple) else phi(x)) for x in row])
    return table(out)


TC128 = tc([[("I", 7), 2, 14, 6, None, 0, 13, 0],
            [6, ("I", 15), 0, 1, 0, None, 0, 7],
            [4, 1, ("I", 15), 14, 11, 0, None, 3],
            [0, 1, 9, ("I", 13), 14, 1, 0, None]])
TC256 = tc([[("I", 31), 15, 25, 0, None, 20, 12, 0],
            [28, ("I", 30), 29, 24, 0, None, 1, 20],
            [8, 0, ("I", 28), 1, 29, 0, None, 21],
            [18, 30, 0, ("I", 30), 25, 26, 0, None]])
TC512 = tc([[("I", 63), 30, 50, 25, None, 43, 62, 0],
            [56, ("I", 61), 50, 23, 0, None, 37, 26],
            [16, 0, ("I", 55), 27, 56, 0, None, 43],
            [35, 56, 62, ("I", 11), 58, 3, 0, None]])

# AR4JA (three block rows; the last block column is punctured).
R12 = [[None, None, I, None, ("IP", 1)],
       [I, I, None, I, pi(2, 3, 4)],
       [I, pi(5, 6), None, pi(7, 8), I]]
R23_EXTRA = [[None, None], [pi(9, 10, 11), I], [I, pi(12, 13, 14)]]
R45_EXTRA = [[None, None, None, None],
             [pi(21, 22, 23), I, pi(15, 16, 17), I],
             [I, pi(24, 25, 26), I, pi(18, 19, 20)]]
TM_R12 = table(R12)
TM_R23 = table([R23_EXTRA[r] + R12[r] for r in range(3)])
TM_R45 = table([R45_EXTRA[r] + R23_EXTRA[r] + R12[r] for r in range(3)])


def emit(name, layers):
    lines = [f"const uint8_t {name}[132] = {{"]
    for layer in range(3):
        for r in range(4):
            lines.append("    " + ", ".join(f"0x{b:02X}" for b in layers[layer][r]) + f",  // layer {layer}, block row {r}")
    lines.append("};")
    return "\n".join(lines)


with open("parity_tables.cpp", "w") as f:
    f.write("// Written by make_parity_tables.py.\n#include \"common/codings/ldpc/labrador/codes/tables.h\"\n\n")
    f.write("namespace corvane::labrador\n{\n")
    for name, t in [("TC128_H", TC128), ("TC256_H", TC256), ("TC512_H", TC512),
                    ("TM_R12_H", TM_R12), ("TM_R23_H", TM_R23), ("TM_R45_H", TM_R45)]:
        f.write(emit(name, t) + "\n\n")
    f.write("} // namespace corvane::labrador\n")
