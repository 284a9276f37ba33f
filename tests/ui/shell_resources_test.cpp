// The built-in resources: every path resolves (and only the exact one), the
// pictures have their sizes, the catalogues and fonts load and cover their texts.

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QRawFont>
#include <QTranslator>
#include <QtTest>

// Checks the resources built into the program, each check reading them afresh, so no slot depends
// on another. Each `_data` slot fills a table, and QtTest runs its partner slot once per row,
// which reads the row back with QFETCH. Pictures are decoded with QImageReader and checked for
// size and alpha. Other paths are opened and checked for non-empty content. Near-miss paths must
// be absent, fonts are probed with QFontDatabase and QRawFont, and catalogues are loaded with
// QTranslator from the translation folder.
class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void picturesHaveTheirSizes_data();
    void picturesHaveTheirSizes();
    void otherPathsResolve_data();
    void otherPathsResolve();
    void pathsAreExact_data();
    void pathsAreExact();
    void trayIconHoldsTwoSizes();
    void fontsRegisterUnderTheirFamilies();
    void trimmedFontCoversItsTexts_data();
    void trimmedFontCoversItsTexts();
    void catalogues_data();
    void catalogues();
    void hongKongAndTaiwanCataloguesAgree();
};

void ResourcesTest::picturesHaveTheirSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // All eight checkbox states share one 20×20 size, so one value serves those rows.
    const QSize tile(20, 20);
    const QList<QPair<QString, QSize>> pictures = {
        {":/background/resources/bg1.png", QSize(333, 593)},
        {":/background/resources/bg2.png", QSize(333, 593)},
        {":/background/resources/dialog_bg.png", QSize(325, 195)},
        {":/miniButton/resources/mini_1.png", QSize(16, 16)},
        {":/miniButton/resources/close_1.png", QSize(16, 16)},
        {":/miniButton/resources/mini_2.png", QSize(16, 16)},
        {":/miniButton/resources/close_2.png", QSize(16, 16)},
        {":/miniButton/resources/back_1.png", QSize(16, 16)},
        {":/aboutDialog/resources/about_icon.png", QSize(130, 88)},
        {":/checkbox/resources/checkbox_checked.png", tile},
        {":/checkbox/resources/checkbox_checked_hover.png", tile},
        {":/checkbox/resources/checkbox_checked_pressed.png", tile},
        {":/checkbox/resources/checkbox_checked_disabled.png", tile},
        {":/checkbox/resources/checkbox_unchecked.png", tile},
        {":/checkbox/resources/checkbox_unchecked_hover.png", tile},
        {":/checkbox/resources/checkbox_unchecked_pressed.png", tile},
        {":/checkbox/resources/checkbox_unchecked_disabled.png", tile},
        {":/taskItem/resources/upload_icon.png", QSize(17, 17)},
        {":/taskItem/resources/download_icon.png", QSize(17, 17)},
        {":/taskItem/resources/photo_icon.png", QSize(50, 50)},
        {":/taskItem/resources/gallery_icon.png", QSize(50, 50)},
        {":/galleryDownloadListItem/resources/checked.png", QSize(32, 32)},
        {":/galleryDownloadListItem/resources/item_bg.png", QSize(110, 116)},
        {":/centralGalleryPreview/resources/gallery_bg.png", QSize(130, 138)},
    };
    // The row name is the path itself, so a failing row names its picture in the output.
    for (const auto &picture : pictures)
        QTest::newRow(qPrintable(picture.first)) << picture.first << picture.second;
}

void ResourcesTest::picturesHaveTheirSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // A separate reader is kept so that errorString can explain a failed decode; a bare QImage
    // would give only a null image.
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    // Every listed picture must carry an alpha channel, so an opaque re-export at the right size
    // still fails here.
    QVERIFY(image.hasAlphaChannel());
}

void ResourcesTest::otherPathsResolve_data()
{
    QTest::addColumn<QString>("path");
    for (const char *path :
         {":/stylesheet/resources/style.qss", ":/fonts/resources/fzltzoh-trimed.ttf",
          ":/fonts/resources/fontawesome-webfont.ttf", ":/translation/translation/Nubilo_zh_TW.qm",
          ":/translation/translation/Nubilo_en_US.qm", ":/translation/translation/qt_zh_CN.qm",
          ":/translation/translation/qt_zh_TW.qm", ":/translation/translation/qt_zh_HK.qm",
          ":/tray/resources/main_icon.ico"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

void ResourcesTest::otherPathsResolve()
{
    QFETCH(QString, path);
    QFile file(path);
    // Opening proves the path resolves, and the size check rejects an empty file registered under
    // that name.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.size() > 0);
}

void ResourcesTest::pathsAreExact_data()
{
    QTest::addColumn<QString>("path");
    // Each row changes one part of a path that resolves in the other tables. Resource lookup
    // matches exactly, so every variant must be absent.
    QTest::newRow("other case of the prefix") << ":/Background/resources/bg1.png";
    QTest::newRow("other case of the name") << ":/background/resources/BG1.png";
    QTest::newRow("without the resources folder") << ":/background/bg1.png";
    QTest::newRow("without the translation folder") << ":/translation/Nubilo_en_US.qm";
    QTest::newRow("without a prefix") << ":/resources/style.qss";
}

void ResourcesTest::pathsAreExact()
{
    QFETCH(QString, path);
    QVERIFY(!QFile::exists(path));
}

void ResourcesTest::trayIconHoldsTwoSizes()
{
    QImageReader reader(QStringLiteral(":/tray/resources/main_icon.ico"));
    // The format is checked before reading, so a file with an .ico name but other contents fails
    // here rather than in the loop.
    QCOMPARE(reader.format(), QByteArray("ico"));
    QList<QSize> sizes;
    // The do-while reads the first entry before asking for another; jumpToNextImage is false after
    // the last, so the list holds every entry in file order, 64×64 first.
    do {
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QVERIFY(image.hasAlphaChannel());
        sizes.append(image.size());
    } while (reader.jumpToNextImage());
    QCOMPARE(sizes, (QList<QSize>{QSize(64, 64), QSize(16, 16)}));
}

void ResourcesTest::fontsRegisterUnderTheirFamilies()
{
    // addApplicationFont returns -1 when the font cannot be loaded, so a non-negative id is the
    // first proof it loaded.
    const int trimmed = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/resources/fzltzoh-trimed.ttf"));
    QVERIFY(trimmed >= 0);
    QCOMPARE(QFontDatabase::applicationFontFamilies(trimmed), QStringList{QStringLiteral("FZLanTingHei-DB-GBK")});
    const int icons = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/resources/fontawesome-webfont.ttf"));
    QVERIFY(icons >= 0);
    QCOMPARE(QFontDatabase::applicationFontFamilies(icons), QStringList{QStringLiteral("FontAwesome")});
    // The drop-down and folder glyphs the transfer pages use.
    QRawFont awesome(QStringLiteral(":/fonts/resources/fontawesome-webfont.ttf"), 16);
    // supportsCharacter checks the font's own character map, so a glyph dropped from the file
    // fails even when the family still registers.
    for (uint glyph : {0xF106u, 0xF107u, 0xF07Cu})
        QVERIFY(awesome.supportsCharacter(glyph));
}

void ResourcesTest::trimmedFontCoversItsTexts_data()
{
    QTest::addColumn<QString>("text");
    // Texts drawn in the trimmed font (page title, About title), in both scripts,
    // plus its fixed ASCII set.
    QTest::newRow("service, simplified") << QStringLiteral("Vaelstor服务");
    QTest::newRow("service, traditional") << QStringLiteral("Vaelstor服務");
    QTest::newRow("about title, simplified") << QStringLiteral("Vaelstor相册助手");
    QTest::newRow("about title, traditional") << QStringLiteral("Vaelstor相簿助手");
    QTest::newRow("ascii set") << QStringLiteral(" 0123456789abcxyzABCXYZ!\"%+,-./\u00d7");
}

void ResourcesTest::trimmedFontCoversItsTexts()
{
    QFETCH(QString, text);
    // The pixel size has no bearing on coverage; the font is loaded again for each row.
    QRawFont trimmed(QStringLiteral(":/fonts/resources/fzltzoh-trimed.ttf"), 20);
    QVERIFY(trimmed.isValid());
    QCOMPARE(trimmed.familyName(), QStringLiteral("FZLanTingHei-DB-GBK"));
    // Iteration goes by UTF-16 unit, which equals one character for these texts because all of
    // them lie in the Basic Multilingual Plane.
    for (const QChar c : text)
        QVERIFY2(trimmed.supportsCharacter(c), qPrintable(QString(c)));
    // Trimmed indeed: a character of no text of the program is left out.
    QVERIFY(!trimmed.supportsCharacter(QChar(0x9F8D))); // 龍
}

void ResourcesTest::catalogues_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");

    // Context and source are given as the catalogue stores them. translate returns an empty string
    // for a missing entry, so every row also proves the entry exists.
    QTest::newRow("English About title") << "Nubilo_en_US" << "AboutWindow" << "关于" << "About";
    QTest::newRow("Traditional About title") << "Nubilo_zh_TW" << "AboutWindow" << "关于" << "關於";
    QTest::newRow("English display name") << "Nubilo_en_US" << "QObject" << "Vaelstor相册" << "Vaelstor Photos";
    // The translation here equals its source, so this row passes only if the entry is present with
    // that same text.
    QTest::newRow("placeholders stay") << "Nubilo_en_US" << "TitledWindow" << "Title" << "Title";
    QTest::newRow("Qt's own, simplified") << "qt_zh_CN" << "QPlatformTheme" << "Cancel" << "取消";
    QTest::newRow("Qt's own, traditional") << "qt_zh_TW" << "QPlatformTheme" << "Cancel" << "取消";
}

void ResourcesTest::catalogues()
{
    QFETCH(QString, file);
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QTranslator translator;
    // load is given a base name and a folder; it tries the name with ".qm" appended before other
    // forms.
    QVERIFY(translator.load(file, QStringLiteral(":/translation/translation")));
    // translate takes the context and source as UTF-8 bytes, so the QStrings are converted before
    // the lookup.
    QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
}

void ResourcesTest::hongKongAndTaiwanCataloguesAgree()
{
    QTranslator hongKong;
    QTranslator taiwan;
    QVERIFY(hongKong.load(QStringLiteral("qt_zh_HK"), QStringLiteral(":/translation/translation")));
    QVERIFY(taiwan.load(QStringLiteral("qt_zh_TW"), QStringLiteral(":/translation/translation")));
    // The sources with "&" carry their mnemonic marker, and lookup needs it to match exactly.
    for (const char *source : {"OK", "Cancel", "Save", "&Yes", "&No"}) {
        const QString text = taiwan.translate("QPlatformTheme", source);
        // Emptiness is checked first: an entry missing from both catalogues would give two empty
        // strings that compare equal.
        QVERIFY2(!text.isEmpty(), source);
        QCOMPARE(hongKong.translate("QPlatformTheme", source), text);
    }
}

// Unlike the GUI-less mains of the sibling tests, QTEST_MAIN makes a GUI application object, which
// the font database needs.
QTEST_MAIN(ResourcesTest)
#include "shell_resources_test.moc"
