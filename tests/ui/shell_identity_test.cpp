// The user-agent text and the device id.

#include "libvaelstor/qlpassport.h"
#include "utils/clientidentity.h"
#include "utils/platform.h"

#include <QCryptographicHash>
#include <QtTest>

// Checks the client identity helpers on fixed rows: the user-agent text built from a program
// version, an SDK number and a system, version and architecture triple; the names given to Windows
// version values and to architectures; and the device id made from interface addresses. Each
// helper is tested with fixed inputs, and then its no-argument form is checked on the running
// machine by rebuilding the expected value from what the machine reports. In the device-id rows,
// macAddressList first normalises the raw list and deviceIdFromAddresses then hashes the result,
// so a change to either step fails the row.
class IdentityTest : public QObject
{
    Q_OBJECT

private slots:
    void userAgentText_data();
    void userAgentText();
    void userAgentOfThisProgram();
    void windowsVersionNames_data();
    void windowsVersionNames();
    void architectureNames_data();
    void architectureNames();
    void addressListAndDeviceId_data();
    void addressListAndDeviceId();
    void deviceIdOfThisMachine();
};

void IdentityTest::userAgentText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("systemVersion");
    QTest::addColumn<QString>("arch");
    QTest::addColumn<QString>("expected");

    // The SDK number 40 is printed in hex with a 0x prefix, giving SDK/0x28, followed by
    // system/version and then the architecture after a space.
    QTest::newRow("64-bit Windows 7") << "1.2.2" << "Windows" << "7" << "x64" << "Nubilo/1.2.2; SDK/0x28; Windows/7 x64";
    QTest::newRow("32-bit Windows XP") << "1.2.2" << "Windows" << "XP" << "x86" << "Nubilo/1.2.2; SDK/0x28; Windows/XP x86";
    QTest::newRow("Linux on x86-64") << "1.2.2" << "Linux" << "6.1.0" << "x64" << "Nubilo/1.2.2; SDK/0x28; Linux/6.1.0 x64";
    QTest::newRow("Linux on arm64") << "1.2.2" << "Linux" << "6.1.0" << "arm64" << "Nubilo/1.2.2; SDK/0x28; Linux/6.1.0 arm64";
    // Markers inside a part are not read as markers again.
    QTest::newRow("marker in a part") << "%1" << "Linux" << "%2" << "x64" << "Nubilo/%1; SDK/0x28; Linux/%2 x64";
}

void IdentityTest::userAgentText()
{
    QFETCH(QString, version);
    QFETCH(QString, system);
    QFETCH(QString, systemVersion);
    QFETCH(QString, arch);
    QFETCH(QString, expected);
    QCOMPARE(userAgentString(version, 40, {system, systemVersion, arch}), expected);
}

void IdentityTest::userAgentOfThisProgram()
{
    // The no-argument userAgentString reads the application version, so it is set first, and the
    // expected text is rebuilt from the same currentIdentity values so the check holds on any
    // machine.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    const Platform::Identity here = Platform::currentIdentity();
    QVERIFY(!here.system.isEmpty());
    QVERIFY(!here.version.isEmpty());
    QVERIFY(!here.version.contains(QLatin1Char('-')));
    QCOMPARE(Vaelstor::sdkVersion(), int64_t(40));
    QCOMPARE(userAgentString(), QStringLiteral("Nubilo/1.2.2; SDK/0x28; %1/%2 %3").arg(here.system, here.version, here.arch));
}

void IdentityTest::windowsVersionNames_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("2000") << 0x20 << "2000";
    QTest::newRow("XP") << 0x30 << "XP";
    QTest::newRow("2003") << 0x40 << "2003";
    QTest::newRow("Vista") << 0x80 << "Vista";
    QTest::newRow("7") << 0x90 << "7";
    QTest::newRow("8") << 0xA0 << "8";
    QTest::newRow("8.1") << 0xB0 << "8.1";
    // Values without a name come back as lowercase hex with no prefix or padding: 0xC0 gives c0
    // and 0x1 gives 1.
    QTest::newRow("later release") << 0xC0 << "c0";
    QTest::newRow("unknown") << 0x1 << "1";
}

void IdentityTest::windowsVersionNames()
{
    QFETCH(int, value);
    QFETCH(QString, name);
    QCOMPARE(Platform::windowsVersionName(value), name);
}

void IdentityTest::architectureNames_data()
{
    QTest::addColumn<QString>("qt");
    QTest::addColumn<QString>("name");
    // Both i386 and i686 become x86, x86_64 becomes x64, and arm64 is kept as it is.
    QTest::newRow("x86_64") << "x86_64" << "x64";
    QTest::newRow("i386") << "i386" << "x86";
    QTest::newRow("i686") << "i686" << "x86";
    QTest::newRow("arm64") << "arm64" << "arm64";
}

void IdentityTest::architectureNames()
{
    QFETCH(QString, qt);
    QFETCH(QString, name);
    QCOMPARE(Platform::archName(qt), name);
}

void IdentityTest::addressListAndDeviceId_data()
{
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QByteArray>("hashed");

    // The expected id is the SHA-256 of the last entry in the normalised list: duplicates are
    // dropped and the rest are sorted, so 9C:EB:E8:01:02:03 comes last and is the one hashed.
    QTest::newRow("duplicate and unsorted")
        << QStringList{"9C:EB:E8:01:02:03", "00:1A:2B:3C:4D:5E", "9C:EB:E8:01:02:03"}
        << QStringList{"00:1A:2B:3C:4D:5E", "9C:EB:E8:01:02:03"} << QByteArray("9C:EB:E8:01:02:03");
    QTest::newRow("empty addresses left out") << QStringList{"", "00:00:00:00:00:00", ""}
                                              << QStringList{"00:00:00:00:00:00"} << QByteArray("00:00:00:00:00:00");
    // With no addresses the id is the hash of empty input, which is still 64 hex characters.
    QTest::newRow("no address") << QStringList{} << QStringList{} << QByteArray();
    // Upper case sorts before lower case: the comparison is by code unit.
    QTest::newRow("case-sensitive order") << QStringList{"aa:00", "BB:00"} << QStringList{"BB:00", "aa:00"}
                                          << QByteArray("aa:00");
}

void IdentityTest::addressListAndDeviceId()
{
    QFETCH(QStringList, interfaces);
    QFETCH(QStringList, list);
    QFETCH(QByteArray, hashed);

    const QStringList made = macAddressList(interfaces);
    QCOMPARE(made, list);
    const QString id = deviceIdFromAddresses(made);
    // SHA-256 gives 32 bytes, so the hex id has 64 characters, and toHex writes them in lowercase.
    QCOMPARE(id.size(), 64);
    QCOMPARE(id, id.toLower());
    QCOMPARE(id, QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex()));
}

void IdentityTest::deviceIdOfThisMachine()
{
    const QString id = deviceId();
    QCOMPARE(id.size(), 64);
    // The no-argument forms must agree with the explicit ones, so this machine's id is the hash of
    // its own normalised address list.
    QCOMPARE(id, deviceIdFromAddresses(macAddressList()));
    QCOMPARE(deviceId(), id); // stable while the interfaces stay
}

QTEST_MAIN(IdentityTest)
#include "shell_identity_test.moc"
