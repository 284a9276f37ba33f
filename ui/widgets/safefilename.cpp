#include "widgets/safefilename.h"

#include "widgets/downloadstream.h"
#include "widgets/shownname.h"

#include <QRegularExpression>

namespace {

// Cuts text to at most limit bytes of UTF-8 without splitting a character.
QString cutToBytes(const QString &text, int limit)
{
    QString out;
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        int len = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            len = 2;
        const QString chunk = text.mid(i, len);
        const int size = chunk.toUtf8().size();
        if (bytes + size > limit)
            break;
        out += chunk;
        bytes += size;
        i += len - 1;
    }
    return out;
}

// The extension (with its dot) kept through shortening and numbering, when it
// is short enough to be one.
int suffixStart(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.size() - dot > 16)
        return name.size();
    return dot;
}

} // namespace

QString SafeFileName::albumFolder(const QString &name)
{
    static const QRegularExpression reserved(QStringLiteral("[\\*\\.\\\"\\/\\\\\\[\\]\\:\\;\\|\\=\\,]"));
    QString folder = name;
    folder.replace(reserved, QStringLiteral("_"));
    return component(folder);
}

QString SafeFileName::photoFile(const QString &name)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/<>\\|\\\"\\:\\?\\*]"));
    QString file = name;
    file.replace(reserved, QStringLiteral("_"));
    return component(file);
}

QString SafeFileName::component(QString name)
{
    // Control characters (NUL among them) never reach a path, nor do the
    // direction controls that make a file manager show "x.exe" as a picture.
    for (QChar &c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('/') || isDirectionControl(c))
            c = QLatin1Char('_');
    if (name.isEmpty())
        name = QStringLiteral("_");
    else if (name == QLatin1String("."))
        name = QStringLiteral("_");
    else if (name == QLatin1String(".."))
        name = QStringLiteral("__");
    const int cut = suffixStart(name);
    QString fitted = fitBytes(name.left(cut), name.mid(cut));
    // A photo under a temporary file's name would be taken for one that a
    // crashed download left behind and removed by the next download into its
    // folder (and fetched again on every run): its leading dot becomes "_".
    if (DownloadStream::isTemporaryName(fitted.toStdString()))
        fitted[0] = QLatin1Char('_');
    return fitted;
}

QString SafeFileName::fitBytes(const QString &base, const QString &suffix)
{
    if ((base + suffix).toUtf8().size() <= maxBytes)
        return base + suffix;
    QString shorter = cutToBytes(base, maxBytes - suffix.toUtf8().size());
    if (shorter.isEmpty())
        shorter = QStringLiteral("_");
    return cutToBytes(shorter + suffix, maxBytes);
}

QString SafeFileName::numbered(const QString &name, int n)
{
    const int cut = suffixStart(name);
    return fitBytes(name.left(cut), QStringLiteral(" (%1)").arg(n) + name.mid(cut));
}

QString SafeFileName::unique(const QString &name, UsedNames &used)
{
    const QString key = name.toCaseFolded();
    if (!used.names.contains(key)) {
        used.names.insert(key);
        return name;
    }
    int n = used.next.value(key, 2);
    QString candidate = numbered(name, n);
    while (used.names.contains(candidate.toCaseFolded()))
        candidate = numbered(name, ++n);
    used.next.insert(key, n + 1);
    used.names.insert(candidate.toCaseFolded());
    return candidate;
}
