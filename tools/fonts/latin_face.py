#!/usr/bin/python3
"""Cuts the Latin letters out of the interface typeface into a small face of their own.

The English windows show only Latin text, yet the full CJK face costs every start about 2.5 MiB (its
65,000-glyph tables in FreeType and the mapped file). The cut keeps the very same outlines, advances,
vertical metrics and layout features, so English text looks exactly as before; it is renamed so that
it never stands in for the full face in the other languages. Each weight of the source (Regular,
Bold) gets its own cut, under the one family name.

Usage: latin_face.py SOURCE_FONT FACE_INDEX FAMILY OUTPUT
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# Latin-1 and Latin Extended-A, the punctuation of English text, the euro and the trade mark signs.
UNICODES = "U+0020-007E,U+00A0-017F,U+2010-2027,U+2030-203A,U+20AC,U+2122"


def main(source, index, family, output):
    font = TTFont(source, fontNumber=int(index), lazy=False)
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=subset.parse_unicodes(UNICODES))
    subsetter.subset(font)
    names = font["name"]
    style = names.getDebugName(2)  # Regular or Bold, as the source face is
    postscript = family.replace(" ", "") + "-" + style
    for record in list(names.names):
        if record.nameID in (1, 16):
            names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID in (3, 4):
            names.setName(family + " " + style, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            names.setName(postscript, record.nameID, record.platformID, record.platEncID, record.langID)
    if "CFF " in font:
        font["CFF "].cff.fontNames = [postscript]
    font.save(output)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
