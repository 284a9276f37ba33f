#pragma once
// How the program identifies itself to the service: the user-agent text and the
// device id. Nothing is cached; every call computes its result anew on the
// caller's thread.

#include "utils/platform.h"

#include <QString>
#include <QStringList>

// "Nubilo/<version>; SDK/0x<library version>; <system>/<version> <arch>", e.g.
// "Nubilo/1.2.2; SDK/0x28; Linux/6.1.0 x64".
QString userAgentString();
QString userAgentString(const QString &appVersion, qint64 sdkVersion, const Platform::Identity &platform);

// The hardware addresses of every network interface (down, loopback and virtual
// ones included), without empty ones and duplicates, sorted.
QStringList macAddressList();
QStringList macAddressList(const QStringList &hardwareAddresses);

// 64 lower-case hexadecimal digits: SHA-256 of the last (greatest) address of
// macAddressList() as Latin-1, or of nothing when there is no address.
QString deviceId();
QString deviceIdFromAddresses(const QStringList &sortedAddresses);
