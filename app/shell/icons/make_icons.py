#!/usr/bin/env python3
"""Draws the application icons (icons/<n>x<n>.png): a dark rounded square holding three
cream bars, the Stream's lines. Run from any folder: python3 make_icons.py"""
import os, struct, zlib

BG = (27, 28, 24)
INK = (240, 236, 208)
SS = 4  # samples per pixel side


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def draw(n):
    bars = [(0.24, 0.30, 0.76), (0.24, 0.47, 0.66), (0.24, 0.64, 0.52)]  # x0, y centre, x1 (of 1.0)
    h = 0.095
    rows = []
    for py in range(n):
        row = bytearray([0])
        for px in range(n):
            cov_bg = cov_ink = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / n
                    y = (py + (sy + 0.5) / SS) / n
                    if inside_round_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2):
                        cov_bg += 1
                        if any(inside_round_rect(x, y, x0, yc - h / 2, x1, yc + h / 2, h / 2) for x0, yc, x1 in bars):
                            cov_ink += 1
            total = SS * SS
            a = cov_bg / total
            t = cov_ink / cov_bg if cov_bg else 0
            rgb = [round(BG[i] * (1 - t) + INK[i] * t) for i in range(3)]
            row += bytes(rgb + [round(a * 255)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


here = os.path.dirname(os.path.abspath(__file__))
for n in (32, 128, 256):
    with open(os.path.join(here, f"{n}x{n}.png"), "wb") as f:
        f.write(draw(n))
