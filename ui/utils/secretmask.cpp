/*
 * The QString overload counts UTF-8 bytes, so "é" reports len=2, not 1.
 */
#include "utils/secretmask.h"

QString maskSecret(const QString &name, const QByteArray &value)
{
    return QStringLiteral("%1(len=%2)").arg(name).arg(value.size());
}

QString maskSecret(const QString &name, const QString &value)
{
    return maskSecret(name, value.toUtf8());
}
