// How long after Exit the program's process ends while pictures are being
// decoded: album covers (large JPEG, progressive JPEG and PNG pictures on the
// download page), a large captcha and the upload preview of a progressive
// 8000 x 6000 JPEG, with one CPU-burning thread per core keeping the machine busy. Each run
// starts a child that opens those windows and, once covers are being decoded,
// starts the captcha and the preview, then exits the way the program does a
// moment later (the windows go and kill their decoder processes, the
// application object goes and its decode pools are joined); the child
// prints the moment of Exit and this program takes the moment the child's
// process has ended. A measurement, not a test.
//
//   nubilo_bench_exit [runs] [--quiet]     (--quiet: no CPU burners)

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "../tests/ui/photopicture.h"
#include "coveralbums.h"
#include "libvaelstor/qlgallery.h"
#include "testserver.h"
#include "widgets/captchadialog.h"
#include "widgets/downloadwindow.h"
#include "pictures/previewdecoder.h"
#include "widgets/uploadwindow.h"

using Vaelstor::QLGallery;

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The child: the windows with their decodes running, then Exit.
int runChild(int argc, char **argv, const QString &folder, int exitAfterMs)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QImage picture = PhotoPicture::make(QSize(4096, 3072));
    const QByteArray covers[] = {PhotoPicture::encoded(picture, "jpeg"), PhotoPicture::encoded(picture, "jpeg", true),
                                 PhotoPicture::encoded(picture, "png")};
    TestServer server;
    if (!server.start())
        return 1;
    const QLGallery::AlbumList list = coverAlbums(server, 20, [&covers](int i) { return covers[i % 3]; });
    int code = 0;
    {
        auto downloads = std::make_unique<DownloadWindow>();
        downloads->setRequests([list](const QLGallery::GetAlbumCallback &answer) { answer(list, 0); },
                              [](const QLGallery::AlbumPhotoFullInfoListSingleStepCallback &, qint64,
                                 const std::string &, qint64) {});
        downloads->refreshGalleries();
        auto captcha = std::make_unique<CaptchaDialog>();
        auto upload = std::make_unique<UploadWindow>();

        // Once covers are being decoded, a large captcha and the preview of a
        // large picture start too; Exit comes exitAfterMs later.
        QElapsedTimer running;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!running.isValid()) {
                if (DownloadWindow::coverDecoders()->activeThreadCount() == 0)
                    return;
                captcha->setImage(covers[1]);
                upload->setSelectedPhotos({folder + QStringLiteral("/progressive.jpg")});
                running.start();
                return;
            }
            if (running.elapsed() < exitAfterMs)
                return;
            poll.stop();
            std::printf("exit %lld %d %d %d\n", monotonicNs(), DownloadWindow::coverDecoders()->activeThreadCount(),
                        CaptchaDialog::decoders()->activeThreadCount(), PreviewDecoder::running());
            std::fflush(stdout);
            app.quit();
        });
        poll.start();
        QTimer::singleShot(120000, &app, [&] { app.exit(2); });
        code = app.exec();
        // The windows go, and cancel their decodes as they go.
        upload.reset();
        captcha.reset();
        downloads.reset();
    }
    // As the program does: the windows have gone and killed their decoders;
    // nothing waits for them.
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool quiet = arguments.contains(QStringLiteral("--quiet"));
    const int runs = arguments.size() > 1 && arguments.at(1).toInt() > 0 ? arguments.at(1).toInt() : 6;

    QTemporaryDir folder;
    {
        QFile preview(folder.filePath(QStringLiteral("progressive.jpg")));
        const QByteArray bytes = PhotoPicture::encoded(PhotoPicture::make(QSize(8000, 6000)), "jpeg", true);
        if (bytes.isEmpty() || !preview.open(QIODevice::WriteOnly) || preview.write(bytes) != bytes.size())
            return 1;
    }

    std::atomic<bool> burning{!quiet};
    std::vector<std::thread> burners;
    const unsigned cores = quiet ? 0 : qMax(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
        burners.emplace_back([&burning] {
            volatile quint64 spin = 0;
            while (burning.load(std::memory_order_relaxed))
                spin = spin + 1;
        });

    std::printf("Exit with covers, a captcha and a preview decoding, %s\n",
                quiet ? "machine otherwise quiet" : qPrintable(QStringLiteral("%1 CPU burners").arg(cores)));
    double longest = 0;
    for (int run = 0; run < runs; ++run) {
        // Exit at a different moment of the decodes in each run.
        const int exitAfterMs = 50 + run * 100 % 500;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;*.warning=false"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), folder.path(), QString::number(exitAfterMs)});
        if (!child.waitForStarted(30000))
            return 1;
        QByteArray said;
        while (!said.contains('\n') && child.state() != QProcess::NotRunning)
            if (child.waitForReadyRead(120000))
                said += child.readAllStandardOutput();
        said += child.readAllStandardOutput();
        if (child.state() != QProcess::NotRunning)
            child.waitForFinished(120000);
        const qint64 endedNs = monotonicNs();
        const QList<QByteArray> words = said.trimmed().split(' ');
        if (words.size() != 5 || words.at(0) != "exit" || child.exitCode() != 0) {
            std::printf("run %d: no Exit seen (exit code %d)\n", run + 1, child.exitCode());
            continue;
        }
        const double endedMs = (endedNs - words.at(1).toLongLong()) / 1e6;
        longest = qMax(longest, endedMs);
        std::printf("run %d: Exit %3d ms after the captcha and preview started (decoding: %s covers, %s captcha, "
                    "%s preview), process ended %7.1f ms after Exit\n",
                    run + 1, exitAfterMs, words.at(2).constData(), words.at(3).constData(), words.at(4).constData(),
                    endedMs);
        std::fflush(stdout);
    }
    std::printf("longest: %.1f ms\n", longest);
    std::fflush(stdout);
    burning = false;
    for (std::thread &burner : burners)
        burner.join();
    return 0;
}
