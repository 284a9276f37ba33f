#pragma once
// Turns names that come from the service (album names, photo file names) into
// exactly one path component inside the download folder: no separator, NUL,
// control or text-direction character, never "", "." or "..", never the name of one of the
// download stream's temporary files (its leading "." becomes "_", so
// ".nubilo-1.part" is "_nubilo-1.part"), at most 255 bytes of UTF-8, and a
// name that an earlier album or photo of the same folder already holds is made
// unique, so two different photos never share one file.

#include <QHash>
#include <QSet>
#include <QString>

class SafeFileName
{
public:
    static constexpr int maxBytes = 255;

    // An album name as a folder name: * . / \ [ ] : ; | = , and " become "_".
    static QString albumFolder(const QString &name);
    // A photo name as a file name: \ / < > | : ? * and " become "_".
    static QString photoFile(const QString &name);
    // The names given out in one folder, compared without regard to letter
    // case (so they stay apart on case-insensitive file systems too), and per
    // name the next number to try, so that the thousandth photo of one name
    // costs what the second did.
    struct UsedNames
    {
        QSet<QString> names;
        QHash<QString, int> next;
        bool contains(const QString &name) const { return names.contains(name.toCaseFolded()); }
    };
    // name itself when used does not hold it yet; otherwise name with " (2)",
    // " (3)", ... before its extension. The result is added to used.
    static QString unique(const QString &name, UsedNames &used);
    // name with " (n)" before its extension, still at most 255 bytes.
    static QString numbered(const QString &name, int n);
    // Only the rules every name on disk must keep (no "/", NUL or control
    // character, never "", "." or "..", never a temporary file's name, at
    // most 255 bytes, the suffix kept).
    static QString pathComponent(const QString &name) { return component(name); }

private:
    static QString component(QString name);
    static QString fitBytes(const QString &base, const QString &suffix);
};
