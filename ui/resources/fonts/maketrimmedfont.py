#!/usr/bin/python3
"""Makes the program's trimmed CJK font from a free CJK font.

    maketrimmedfont.py SOURCE_FONT FACE_INDEX OUTPUT.ttf CATALOGUE.ts [CATALOGUE.ts ...]

Keeps the ASCII letters and digits, the few signs the program draws in this font and
every character of the translation catalogues (source texts and translations in
every language), converts the outlines to TrueType curves and names the result
"FZLanTingHei-DB-GBK", the family the style sheet asks for. Needs python3-fonttools.
"""

import string
import sys
import xml.etree.ElementTree as ElementTree

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

FAMILY = "FZLanTingHei-DB-GBK"
STYLE = "Regular"
BASE_CHARACTERS = " " + string.digits + string.ascii_letters + "!\"%+,-./\u00d7"


def catalogue_characters(paths):
    characters = set()
    for path in paths:
        for element in ElementTree.parse(path).iter():
            if element.tag in ("source", "translation", "numerusform") and element.text:
                characters.update(element.text)
    # Markup and place markers are not drawn; control characters never are.
    return {c for c in characters if ord(c) >= 0x20}


def to_truetype(font):
    """Replaces cubic (CFF) outlines by quadratic glyf outlines."""
    glyph_set = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = font.getGlyphOrder()
    glyf.glyphs = {}
    for name in font.getGlyphOrder():
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
        glyph = pen.glyph()
        glyph.recalcBounds(glyf)
        glyf[name] = glyph
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxPoints", "maxContours", "maxCompositePoints", "maxCompositeContours", "maxZones",
                  "maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs", "maxStackElements",
                  "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    font["head"].indexToLocFormat = 0
    font["head"].glyphDataFormat = 0
    font["post"].formatType = 2.0
    font["post"].extraNames = []
    font["post"].mapping = {}
    font.sfntVersion = "\x00\x01\x00\x00"
    font.recalcBBoxes = True


def rename(font):
    name = font["name"]
    name.names = [record for record in name.names if record.nameID not in (1, 2, 3, 4, 6, 16, 17)]
    for platform, encoding, language in ((3, 1, 0x409), (1, 0, 0)):
        name.setName(FAMILY, 1, platform, encoding, language)
        name.setName(STYLE, 2, platform, encoding, language)
        name.setName(FAMILY + " " + STYLE, 3, platform, encoding, language)
        name.setName(FAMILY, 4, platform, encoding, language)
        name.setName(FAMILY, 6, platform, encoding, language)
    os2 = font["OS/2"]
    os2.usWeightClass = 400
    os2.fsSelection = (os2.fsSelection & ~0b100001) | 0b1000000  # regular, not bold
    font["head"].macStyle = 0


def tighten_line(font):
    """A line holds the ideographic box (880 above, 120 below the baseline) and the
    Latin descenders, no more.

    The source font's lines are about 1.45 em high; the texts drawn in this font sit
    in areas just over one em high, which would cut them off at the bottom."""
    glyf = font["glyf"]
    cmap = font.getBestCmap()
    lowest = min(getattr(glyf[cmap[ord(c)]], "yMin", 0) for c in "gjpqy()," if ord(c) in cmap)
    ascent, descent = 880, min(-120, lowest)
    hhea = font["hhea"]
    hhea.ascent, hhea.descent, hhea.lineGap = ascent, descent, 0
    os2 = font["OS/2"]
    os2.sTypoAscender, os2.sTypoDescender, os2.sTypoLineGap = ascent, descent, 0
    os2.fsSelection |= 1 << 7  # use the typographic metrics
    # That bit is defined from table version 4 on, which adds no field to version 3.
    os2.version = max(os2.version, 4)


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    source, face, output, catalogues = argv[1], int(argv[2]), argv[3], argv[4:]
    characters = set(BASE_CHARACTERS) | catalogue_characters(catalogues)

    options = subset.Options()
    options.font_number = face
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.desubroutinize = True
    font = subset.load_font(source, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in characters])
    subsetter.subset(font)

    to_truetype(font)
    rename(font)
    tighten_line(font)
    font.save(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
