#!/usr/bin/python3
"""Turns the editor's two vector drawings into C++ path builders.

  wordmark.svg  the product name, traced from B612 Bold (the font the editor's "Share" is made
                from) and spaced out to the wordmark's box of 157.912 x 10.094 units;
                regenerated from the font with --trace-wordmark.
  portrait.svg  the About page's drawing, a raven perched on a lute's neck, in a 1254-unit square;
                drawn by hand.

Both are plain SVG path data (M, L, H, V, C, Z and their relative forms; translate, rotate and
scale transforms on <g> and <path>), filled even-odd. The output files in editor/art/ are
generated: edit the drawings, then run this script with Debian's python3.
"""

import argparse
import math
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORDMARK_SVG = os.path.join(HERE, "wordmark.svg")
PORTRAIT_SVG = os.path.join(HERE, "portrait.svg")
WORDMARK_CPP = os.path.join(ROOT, "editor", "art", "wordmark_path.cpp")
PORTRAIT_CPP = os.path.join(ROOT, "editor", "art", "portrait_path.cpp")

WORDMARK_TEXT = "RAVENLUTE"
WORDMARK_WIDTH = 157.912
WORDMARK_HEIGHT = 10.094
PORTRAIT_SIZE = 1254.0
SVG_NS = "http://www.w3.org/2000/svg"


# ---------------------------------------------------------------------------------------------
# Geometry: a drawing is a list of subpaths; a subpath is (start, [segments]); a segment is
# ("L", p) or ("C", c1, c2, p); points are (x, y) with y pointing down.

def matmul(a, b):
    """Affine matrices as (a, b, c, d, e, f): x' = a x + c y + e, y' = b x + d y + f."""
    return (a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1],
            a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
            a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5])


IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def parse_transform(text):
    m = IDENTITY
    for name, args in re.findall(r"(translate|rotate|scale)\s*\(([^)]*)\)", text or ""):
        v = [float(t) for t in re.split(r"[\s,]+", args.strip()) if t]
        if name == "translate":
            step = (1.0, 0.0, 0.0, 1.0, v[0], v[1] if len(v) > 1 else 0.0)
        elif name == "scale":
            sy = v[1] if len(v) > 1 else v[0]
            step = (v[0], 0.0, 0.0, sy, 0.0, 0.0)
        else:
            a = math.radians(v[0])
            rot = (math.cos(a), math.sin(a), -math.sin(a), math.cos(a), 0.0, 0.0)
            if len(v) == 3:
                step = matmul(matmul((1, 0, 0, 1, v[1], v[2]), rot), (1, 0, 0, 1, -v[1], -v[2]))
            else:
                step = rot
        m = matmul(m, step)
    return m


def apply(m, p):
    return (m[0] * p[0] + m[2] * p[1] + m[4], m[1] * p[0] + m[3] * p[1] + m[5])


def parse_path_data(d):
    tokens = re.findall(r"[MmLlHhVvCcZz]|-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", d)
    subpaths = []
    i = 0
    command = None
    current = (0.0, 0.0)
    start = None
    segments = None

    def number():
        nonlocal i
        value = float(tokens[i])
        i += 1
        return value

    while i < len(tokens):
        if re.fullmatch(r"[A-Za-z]", tokens[i]):
            command = tokens[i]
            i += 1
        relative = command.islower()
        c = command.upper()
        if c == "Z":
            if segments is None:
                raise ValueError("Z without a subpath")
            subpaths.append((start, segments))
            current = start
            segments = None
            command = None
            continue
        if command is None:
            raise ValueError("numbers without a command")
        ox, oy = current if relative else (0.0, 0.0)
        if c == "M":
            if segments is not None:
                raise ValueError("every subpath must be closed with Z")
            current = (ox + number(), oy + number())
            start = current
            segments = []
            command = "l" if relative else "L"  # further pairs are lines
        elif c == "L":
            current = (ox + number(), oy + number())
            segments.append(("L", current))
        elif c == "H":
            current = (ox + number() if relative else number(), current[1])
            segments.append(("L", current))
        elif c == "V":
            current = (current[0], oy + number() if relative else number())
            segments.append(("L", current))
        elif c == "C":
            c1 = (ox + number(), oy + number())
            c2 = (ox + number(), oy + number())
            current = (ox + number(), oy + number())
            segments.append(("C", c1, c2, current))
    if segments is not None:
        raise ValueError("every subpath must be closed with Z")
    return subpaths


def read_svg(path):
    tree = ET.parse(path)
    drawing = []

    def walk(element, m):
        m = matmul(m, parse_transform(element.get("transform")))
        tag = element.tag.split("}")[-1]
        if tag == "path":
            for start, segments in parse_path_data(element.get("d", "")):
                moved = []
                for seg in segments:
                    moved.append((seg[0],) + tuple(apply(m, p) for p in seg[1:]))
                drawing.append((apply(m, start), moved))
        for child in element:
            walk(child, m)

    walk(tree.getroot(), IDENTITY)
    return drawing


def bounds(drawing):
    xs, ys = [], []
    for start, segments in drawing:
        for p in [start] + [q for seg in segments for q in seg[1:]]:
            xs.append(p[0])
            ys.append(p[1])
    return min(xs), min(ys), max(xs), max(ys)


# ---------------------------------------------------------------------------------------------
# Wordmark: glyph outlines of the font, spaced so that the word's ink fills the box.

def trace_wordmark(font_path):
    import fontforge

    font = fontforge.open(font_path)
    glyphs = [font[font.findEncodingSlot(ch)] for ch in WORDMARK_TEXT]
    contours = []  # per glyph: list of (start, segments) in font units, y up
    for glyph in glyphs:
        outline = []
        for contour in glyph.foreground:
            if contour.is_quadratic:
                raise SystemExit("expected cubic outlines")
            points = list(contour)
            first = next(k for k, p in enumerate(points) if p.on_curve)
            points = points[first:] + points[:first]
            start = (points[0].x, points[0].y)
            segments = []
            k = 1
            while k <= len(points):
                p = points[k % len(points)]
                if p.on_curve:
                    segments.append(("L", (p.x, p.y)))
                    k += 1
                else:
                    c1 = points[k % len(points)]
                    c2 = points[(k + 1) % len(points)]
                    end = points[(k + 2) % len(points)]
                    segments.append(("C", (c1.x, c1.y), (c2.x, c2.y), (end.x, end.y)))
                    k += 3
            if segments and segments[-1][0] == "L" and segments[-1][1] == start:
                segments.pop()  # closing the subpath draws that line
            outline.append((start, segments))
        contours.append(outline)

    def ink(outline, shift):
        d = [((s[0] + shift, s[1]), [(g[0],) + tuple((q[0] + shift, q[1]) for q in g[1:]) for g in segs])
             for s, segs in outline]
        return d

    def layout(tracking):
        placed, pen = [], 0.0
        for glyph, outline in zip(glyphs, contours):
            placed.extend(ink(outline, pen))
            pen += glyph.width + tracking
        return placed

    base = bounds(layout(0.0))
    height = base[3] - base[1]
    scale = WORDMARK_HEIGHT / height
    # Ink width grows by the tracking once per gap between letters.
    gaps = len(WORDMARK_TEXT) - 1
    tracking = (WORDMARK_WIDTH / scale - (base[2] - base[0])) / gaps
    placed = layout(tracking)
    left, bottom, _, top = bounds(placed)
    drawing = []
    for start, segments in placed:
        to_box = lambda p: ((p[0] - left) * scale, (top - p[1]) * scale)
        drawing.append((to_box(start), [(g[0],) + tuple(to_box(q) for q in g[1:]) for g in segments]))
    font.close()
    return drawing


def write_svg(path, drawing, width, height, comment):
    def fmt(v):
        return f"{v:.3f}".rstrip("0").rstrip(".")

    lines = []
    for start, segments in drawing:
        parts = [f"M {fmt(start[0])} {fmt(start[1])}"]
        for seg in segments:
            parts.append(seg[0] + " " + " ".join(f"{fmt(p[0])} {fmt(p[1])}" for p in seg[1:]))
        parts.append("Z")
        lines.append(" ".join(parts))
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'<svg xmlns="{SVG_NS}" viewBox="0 0 {fmt(width)} {fmt(height)}" '
                f'width="{fmt(width)}" height="{fmt(height)}">\n')
        f.write(f"  <!-- {comment} -->\n")
        f.write('  <path fill-rule="evenodd" d="\n    ' + "\n    ".join(lines) + '"/>\n</svg>\n')


# ---------------------------------------------------------------------------------------------
# C++ output.

def emit_cpp(path, drawing, header, function, signature, scale, source_name, digits):
    kinds = []
    points = []
    for start, segments in drawing:
        kinds.append("M")
        points.append(start)
        for seg in segments:
            kinds.append(seg[0])
            points.extend(seg[1:])
        kinds.append("Z")

    def fmt(v):
        return f"{v:.{digits}f}"

    rows = []
    for k in range(0, len(points), 4):
        rows.append("    " + " ".join(f"{{{fmt(p[0])}, {fmt(p[1])}}}," for p in points[k:k + 4]))
    kind_rows = ["    \"" + "".join(kinds[k:k + 96]) + "\"" for k in range(0, len(kinds), 96)]
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"// Generated by tools/art/make_art.py from tools/art/{source_name}; edit the drawing, not this file.\n\n")
        f.write(f'#include "{header}"\n\n')
        f.write('#include "editor/art/outline_path.h"\n\n')
        f.write("namespace rvl::plugin {\n\nnamespace {\n\n")
        f.write("// Per segment: M starts a subpath (one point), L adds a line (one point), C a cubic Bezier\n")
        f.write("// (two control points and the end), Z closes the subpath.\n")
        f.write("constexpr const char* kSegmentKinds =\n" + "\n".join(kind_rows) + ";\n\n")
        f.write("constexpr double kPoints[][2] = {\n" + "\n".join(rows) + "\n};\n\n")
        f.write("} // namespace\n\n")
        f.write(f"void {function}({signature})\n{{\n")
        f.write(f"    addOutline(path, kSegmentKinds, kPoints, ox, oy, {scale});\n")
        f.write("}\n\n} // namespace rvl::plugin\n")
    subpaths = kinds.count("M")
    print(f"{os.path.relpath(path, ROOT)}: {subpaths} subpaths, {kinds.count('C')} curves, "
          f"{kinds.count('L')} lines")


def check_inside(drawing, width, height, name):
    left, top, right, bottom = bounds(drawing)
    slack = 1e-6
    if left < -slack or top < -slack or right > width + slack or bottom > height + slack:
        raise SystemExit(f"{name} leaves its box: {left:.3f} {top:.3f} {right:.3f} {bottom:.3f}")
    print(f"{name}: ink box {left:.3f} {top:.3f} {right:.3f} {bottom:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trace-wordmark", metavar="FONT",
                        help="retrace wordmark.svg from this font (B612-Bold.otf) first")
    args = parser.parse_args()

    if args.trace_wordmark:
        write_svg(WORDMARK_SVG, trace_wordmark(args.trace_wordmark), WORDMARK_WIDTH, WORDMARK_HEIGHT,
                  "RAVENLUTE traced from B612 Bold, spaced out to the wordmark box; fill even-odd")

    wordmark = read_svg(WORDMARK_SVG)
    check_inside(wordmark, WORDMARK_WIDTH, WORDMARK_HEIGHT, "wordmark")
    emit_cpp(WORDMARK_CPP, wordmark, "editor/art/wordmark_path.h", "buildWordmarkPath",
             "VSTGUI::CGraphicsPath& path, double ox, double oy",
             "1.0", "wordmark.svg", 3)

    portrait = read_svg(PORTRAIT_SVG)
    check_inside(portrait, PORTRAIT_SIZE, PORTRAIT_SIZE, "portrait")
    emit_cpp(PORTRAIT_CPP, portrait, "editor/art/portrait_view.h", "buildPortraitPath",
             "VSTGUI::CGraphicsPath& path, double ox, double oy, double s",
             "s", "portrait.svg", 2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
