// What the upload page's preview tells when it shows no picture: a picture too
// large to preview is named in its square, and a broken file is reported.
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

#include <unistd.h>

#include "craftedpng.h"
#include "pictures/previewdecoder.h"
#include "widgets/uploadwindow.h"

namespace {

// What was written on the standard error while run ran.
QByteArray standardErrorOf(const std::function<void()> &run)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "capture failed";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The square the page draws its preview in.
QImage square(UploadWindow &page)
{
    return page.grab(QRect(105, 168, 120, 120)).toImage();
}

} // namespace

class PreviewOutcomeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void pictureTooLargeIsNamedInTheSquare()
    {
        QTemporaryDir dir;
        const QString large = dir.filePath("large.png");
        const QString small = dir.filePath("small.png");
        const QString text = dir.filePath("notes.png");
        // A small file whose header announces what no preview may hold.
        QVERIFY(write(large, CraftedPng::png(QSize(30000, 30000), 1, 16, 6)));
        QVERIFY(write(small, CraftedPng::plain(QSize(300, 200), Qt::blue)));
        QVERIFY(write(text, "no picture"));
        UploadWindow page;
        page.resize(333, 593);
        page.show();
        const QImage empty = square(page);

        page.setSelectedPhotos({large, small});
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        QCOMPARE(page.previewNote(), QStringLiteral("图片太大，\n不显示预览"));
        QVERIFY(square(page) != empty);
        // The upload goes on as ever: both files are counted and kept.
        QCOMPARE(page.selectedPhotos().size(), 2);
        QCOMPARE(page.photoCountText(), QStringLiteral("共2张照片"));

        // A picture shown next takes the square; a file that is no picture
        // leaves it clear, as before.
        page.setSelectedPhotos({small});
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        QVERIFY(page.previewNote().isEmpty());
        page.setSelectedPhotos({large});
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        QVERIFY(!page.previewNote().isEmpty());
        page.setSelectedPhotos({text});
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        QVERIFY(page.previewNote().isEmpty());

        // A sign-out clears it with the rest of the page.
        page.setSelectedPhotos({large});
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        page.reset();
        QVERIFY(page.previewNote().isEmpty());
    }

    // A file damaged in the middle is reported by libpng as it is read.
    void brokenFileIsReported()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("picture.png");
        // Whole, so that it reaches the decoder (a file cut short is not
        // decoded at all), but with a part of its picture data broken.
        QByteArray damaged = CraftedPng::png(QSize(4000, 4000), 4000, 8, 0);
        damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x5a);
        QVERIFY(write(path, damaged));
        QImage result;
        const QByteArray said = standardErrorOf([&] { result = PreviewDecoder::decode(path, 120, 1); });
        QVERIFY(result.isNull());
        QVERIFY2(said.contains("libpng error"), said.constData());
    }
};

QTEST_MAIN(PreviewOutcomeTest)
#include "tst_previewoutcome.moc"
