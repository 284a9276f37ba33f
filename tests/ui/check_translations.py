#!/usr/bin/env python3
"""Checks one translation catalogue of the program: every text of the sources is in
it (the catalogue is first brought up to date with the sources in a scratch copy,
the way scripts/update-translations does it), and every entry is finished, not
empty, keeps the source's place markers and has all plural forms of its language;
a catalogue of a language other than Chinese holds no Chinese text.

    check_translations.py LUPDATE SOURCE_ROOT CATALOGUE.ts
"""
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

# Plural forms per language, as Qt's rules count them.
PLURAL_FORMS = {"en": 2, "zh": 1}
# What scripts/update-translations reads.
SOURCES = ["main.cpp", "mainframe.cpp", "mainframesetup.cpp", "mainframetray.cpp", "utils", "widgets"]
MARKER = re.compile(r"%(?:n|L?\d+)")
# A Chinese character in a language that is not Chinese: left untranslated.
CHINESE = re.compile("[\u3400-\u9fff]")


def refreshed_copy(lupdate, ui_dir, catalogue, scratch):
    copy = Path(scratch) / catalogue.name
    shutil.copyfile(catalogue, copy)
    language = ET.parse(copy).getroot().get("language")
    subprocess.run([lupdate, "-silent", "-I", ".", "-no-obsolete", "-locations", "none",
                    "-source-language", "zh_CN", "-target-language", language, *SOURCES,
                    "-ts", str(copy)], cwd=ui_dir, check=True)
    return copy


def problems_of(catalogue):
    root = ET.parse(catalogue).getroot()
    language = root.get("language", "")
    forms = PLURAL_FORMS.get(language.split("_")[0])
    chinese_allowed = language.startswith("zh")
    if forms is None:
        yield f"no plural rule known for language {language!r}"
        return
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            where = f"{name}: {source!r}"
            translation = message.find("translation")
            if translation is None:
                yield f"{where}: no translation"
                continue
            kind = translation.get("type")
            if kind:
                yield f"{where}: translation is {kind}"
            if message.get("numerus") == "yes":
                texts = [form.text or "" for form in translation.findall("numerusform")]
                if len(texts) != forms:
                    yield f"{where}: {len(texts)} plural forms, {language} has {forms}"
            else:
                texts = [translation.text or ""]
            for text in texts:
                if not text.strip():
                    yield f"{where}: empty translation"
                elif not chinese_allowed and CHINESE.search(text):
                    yield f"{where}: still Chinese in {text!r}"
                elif sorted(set(MARKER.findall(text))) != sorted(set(MARKER.findall(source))):
                    yield f"{where}: place markers differ in {text!r}"


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    lupdate, root, catalogue = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
    with tempfile.TemporaryDirectory() as scratch:
        copy = refreshed_copy(lupdate, root / "ui", catalogue, scratch)
        problems = list(problems_of(copy))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{catalogue.name}: {len(problems)} problem(s); run scripts/update-translations and translate")
        return 1
    print(f"{catalogue.name}: every text translated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
