// The album labels of the download page's tiles and the upload page's album
// rows: a name too long for its place is shortened, and the photo count at the
// label's end always stays whole, in Latin and in Chinese script.
#include <QtTest>
#include <QTextDocument>

#include "widgets/gallerygriditem.h"
#include "widgets/gallerylistitem.h"

namespace {

const QChar kEllipsis(0x2026);

QString plainText(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace

class GridLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void longNamesAreCutNeverTheCount_data();
    void longNamesAreCutNeverTheCount();
    void labelsThatFitStayWholeAndACountIsNeverCut();
};

void GridLabelTest::longNamesAreCutNeverTheCount_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qlonglong>("count");
    QTest::newRow("Latin name, five digits") << QStringLiteral("General photos of the whole family") << 12000LL;
    QTest::newRow("Chinese name, five digits") << QStringLiteral("全家福与旅行照片合集二零二三年") << 12000LL;
    QTest::newRow("name ending in a year in brackets") << QStringLiteral("Trip to the northern coast (2019)")
                                                       << 99999LL;
    QTest::newRow("name of digits") << QStringLiteral("20231231202312312023123120231231") << 10000LL;
}

void GridLabelTest::longNamesAreCutNeverTheCount()
{
    QFETCH(QString, name);
    QFETCH(qlonglong, count);
    const QString countText = QStringLiteral("(%1)").arg(count);

    // The tile, with the label the download page gives it.
    GalleryGridItem tile;
    const QString whole = name + countText;
    tile.setData({{Qt::DisplayRole, whole}, {Qt::DecorationRole, QPixmap()}});
    const QString drawn = tile.label();
    QVERIFY2(drawn.endsWith(countText), qPrintable(drawn));
    QVERIFY2(drawn.contains(kEllipsis), qPrintable(drawn));
    QVERIFY2(drawn.startsWith(name.left(1)), qPrintable(drawn));
    QVERIFY(tile.fontMetrics().horizontalAdvance(drawn) <= tile.sizeHint().width());
    QCOMPARE(plainText(tile.toolTip()), whole);

    // The upload page's row is wider: three times the name still does not fit.
    const QString longName = name + QLatin1Char(' ') + name + QLatin1Char(' ') + name;
    GalleryListItem row;
    row.setData({{0, longName}, {1, count}});
    QVERIFY2(row.text().endsWith(countText), qPrintable(row.text()));
    QVERIFY2(row.text().contains(kEllipsis), qPrintable(row.text()));
    QCOMPARE(plainText(row.toolTip()), longName + countText);
}

void GridLabelTest::labelsThatFitStayWholeAndACountIsNeverCut()
{
    GalleryGridItem tile;
    tile.setData({{Qt::DisplayRole, QStringLiteral("Trip(12000)")}, {Qt::DecorationRole, QPixmap()}});
    QCOMPARE(tile.label(), QStringLiteral("Trip(12000)"));
    QVERIFY(tile.toolTip().isEmpty());

    GalleryListItem row;
    row.setData({{0, QStringLiteral("旅行")}, {1, 12000}});
    QCOMPARE(row.text(), QStringLiteral("旅行(12000)"));
    QVERIFY(row.toolTip().isEmpty());

    // A count wider than the tile on its own is shown alone, never cut.
    const QString huge = QStringLiteral("(9223372036854775807)");
    QVERIFY(tile.fontMetrics().horizontalAdvance(huge) > tile.sizeHint().width());
    tile.setData({{Qt::DisplayRole, QStringLiteral("Trip") + huge}, {Qt::DecorationRole, QPixmap()}});
    QCOMPARE(tile.label(), huge);
    QCOMPARE(plainText(tile.toolTip()), QStringLiteral("Trip") + huge);
}

QTEST_MAIN(GridLabelTest)
#include "tst_gridlabel.moc"
