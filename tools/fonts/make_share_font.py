#!/usr/bin/python3
"""Builds the editor's font "Share" Bold from Debian's B612 Bold, with the two angle brackets
the editor's arrows need.

The SIL Open Font License asks a modified font to carry a name of its own, so this renamed
derivative goes by "Share"; its license text is written beside it. Run with Debian's python3
(python3-fontforge).
"""

import argparse
import os
import sys

import fontforge

FAMILY = "Share"
STYLE = "Bold"
POSTSCRIPT_NAME = "Share-Bold"
VERSION = "1.0"


def rename(font):
    font.familyname = FAMILY
    font.fontname = POSTSCRIPT_NAME
    font.fullname = f"{FAMILY} {STYLE}"
    font.weight = STYLE
    font.version = VERSION
    # Keep the copyright and license entries; replace every name that carries the original's.
    kept = [entry for entry in font.sfnt_names
            if entry[1] in ("Copyright", "License", "License URL")]
    font.sfnt_names = tuple(kept)
    for key, value in (("Family", FAMILY), ("SubFamily", STYLE), ("UniqueID", f"{POSTSCRIPT_NAME} {VERSION}"),
                       ("Fullname", f"{FAMILY} {STYLE}"), ("Version", f"Version {VERSION}"),
                       ("PostScriptName", POSTSCRIPT_NAME), ("Preferred Family", FAMILY),
                       ("Preferred Styles", STYLE),
                       ("Descriptor", "A renamed derivative of B612 Bold with two added glyphs, under the SIL Open Font License 1.1.")):
        font.appendSFNTName("English (US)", key, value)


# The scale and chord rows' arrows, U+3008 and U+3009, which B612 lacks: a bold chevron each,
# its ink centred in its advance. Font units, 2000 to the em, y up.
ARROW_ADVANCE = 1190
ARROW_LEFT = ((590, 1700), (300, 750), (590, -200), (890, -200), (600, 750), (890, 1700))


def add_arrows(font):
    for codepoint, name, mirrored in ((0x3008, "uni3008", False), (0x3009, "uni3009", True)):
        glyph = font.createChar(codepoint, name)
        glyph.clear()
        pen = glyph.glyphPen()
        points = [((ARROW_ADVANCE - x) if mirrored else x, y) for x, y in ARROW_LEFT]
        pen.moveTo(points[0])
        for point in points[1:]:
            pen.lineTo(point)
        pen.closePath()
        pen = None
        glyph.width = ARROW_ADVANCE
        glyph.correctDirection()


def license_text(copyright_file):
    """The OFL section of Debian's machine-readable copyright file, unfolded."""
    lines = []
    inside = False
    with open(copyright_file, encoding="utf-8") as f:
        for line in f:
            if line.rstrip("\n") == "License: OFL-1.1":
                inside = True
                continue
            if inside:
                if not line.startswith(" "):
                    break
                body = line[1:].rstrip("\n")
                lines.append("" if body == "." else body)
    if not lines:
        raise SystemExit(f"no OFL-1.1 text in {copyright_file}")
    header = ("Share Bold is a renamed derivative of B612 Bold with the added glyphs U+3008 and U+3009.\n"
              "B612: Copyright 2012 AIRBUS, 2012-2019 Laurent Spaggiari, 2019 Thomas Paillot.\n\n")
    return header + "\n".join(lines).strip() + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True, help="B612-Bold.otf")
    parser.add_argument("--copyright", required=True, help="Debian's copyright file of fonts-b612")
    parser.add_argument("--output-dir", required=True, help="folder for Share-Bold.otf and OFL.txt")
    args = parser.parse_args()

    os.makedirs(args.output_dir, exist_ok=True)
    font = fontforge.open(args.source)
    rename(font)
    add_arrows(font)
    target = os.path.join(args.output_dir, "Share-Bold.otf")
    font.generate(target)
    font.close()
    with open(os.path.join(args.output_dir, "OFL.txt"), "w", encoding="utf-8") as f:
        f.write(license_text(args.copyright))
    return 0


if __name__ == "__main__":
    sys.exit(main())
