/*
 * Builds the user-agent text and the device id. The overloads without arguments gather live values
 * (application version, library version, platform identity, network interfaces) and pass them to
 * the overloads with arguments, which do all the formatting, filtering and hashing and can
 * therefore be given fixed values.
 */
#include "utils/clientidentity.h"

#include "libvaelstor/qlpassport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkInterface>

QString userAgentString(const QString &appVersion, qint64 sdkVersion, const Platform::Identity &platform)
{
    // Markers %5 and %6 join system to version with a slash, while version and arch are joined by
    // a space.
    return QStringLiteral("%1/%2; %3/%4; %5/%6")
        .arg(QStringLiteral("Nubilo"), appVersion, QStringLiteral("SDK"),
             QStringLiteral("0x") + QString::number(sdkVersion, 16), platform.system,
             platform.version + QLatin1Char(' ') + platform.arch);
}

QString userAgentString()
{
    return userAgentString(QCoreApplication::applicationVersion(), Vaelstor::sdkVersion(), Platform::currentIdentity());
}

QStringList macAddressList(const QStringList &hardwareAddresses)
{
    QStringList list;
    for (const QString &address : hardwareAddresses) {
        if (!address.isEmpty())
            list.append(address);
    }
    // A case-sensitive sort fixes the order, so last() picks the same address whatever order the
    // interfaces come in.
    list.removeDuplicates();
    list.sort(Qt::CaseSensitive);
    return list;
}

QStringList macAddressList()
{
    QStringList addresses;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces)
        addresses.append(interface.hardwareAddress());
    return macAddressList(addresses);
}

QString deviceIdFromAddresses(const QStringList &sortedAddresses)
{
    // An empty list hashes empty input, so every machine without an address gets the same id.
    const QString last = sortedAddresses.isEmpty() ? QString() : sortedAddresses.last();
    return QString::fromLatin1(QCryptographicHash::hash(last.toLatin1(), QCryptographicHash::Sha256).toHex());
}

QString deviceId()
{
    return deviceIdFromAddresses(macAddressList());
}
