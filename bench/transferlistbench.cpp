// Drives the real transfer list page, shown on the offscreen platform, with a
// scripted engine, at 10,000 and at 100,000 rows: every row added and
// finishing, a share of them failing and retried, a re-queue of the whole
// album whose photos are all on disk already (every row takes the short-cut),
// pause, resume and cancel all, and 10,000 photos of one name. Prints the GUI
// thread's time per engine result at both sizes, their ratio and the memory
// a row takes. A measurement, not a test.
//
//   nubilo_bench_transferlist [--sizes 10000,100000] [--sample N]
//
// --sample N lets only N rows of each size finish (for code whose cost per
// result is too high to let every row finish).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <deque>
#include <memory>

#include "widgets/progresswindow.h"
#include "widgets/safefilename.h"

using Result = Vaelstor::QLGallery::UploadResult;

namespace {

// Each photo is empty, so the files on disk cost little and a row whose file
// is there takes the short-cut.
constexpr qint64 photoSize = 0;

// The photos' folder: in memory where the system offers it, so that the
// files of the run cost no disk time.
QString benchFolderTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return QStringLiteral("/dev/shm/nubilo-bench-XXXXXX");
    return QDir::tempPath() + QStringLiteral("/nubilo-bench-XXXXXX");
}

// Runs every task handed to it when told to, on the calling thread, the way
// the engine's threads would: the stream hook, the bytes, one progress report
// and the result.
struct ScriptedEngine
{
    struct Task
    {
        std::shared_ptr<std::ostream> stream;
        Vaelstor::QLGallery::ProgressCb progress;
        Vaelstor::QLGallery::ResultCb result;
        Vaelstor::QLGallery::DownloadBeforeStream before;
    };
    std::deque<Task> pending;
    int nextId = 0;
    Result outcome = Result::Success;

    ProgressWindow::Engine engine()
    {
        ProgressWindow::Engine e;
        e.download = [this](long long, std::shared_ptr<std::ostream> stream, const Vaelstor::QLGallery::ProgressCb &p,
                            const Vaelstor::QLGallery::ResultCb &r, const Vaelstor::QLGallery::DownloadBeforeStream &b,
                            const Vaelstor::QLGallery::DownloadAfterStream &, long long) {
            pending.push_back({std::move(stream), p, r, b});
            return nextId++;
        };
        e.cancel = [](bool, int) {};
        e.cancelAll = [this] {
            for (Task &task : pending)
                task.result(Result::Aborted, std::string());
            pending.clear();
        };
        return e;
    }

    int runAll()
    {
        const int n = int(pending.size());
        while (!pending.empty()) {
            Task task = std::move(pending.front());
            pending.pop_front();
            if (outcome == Result::Success && task.before(task.stream))
                task.progress(photoSize, photoSize);
            task.result(outcome, std::string());
        }
        return n;
    }
};

QList<DownloadTask> album(const QString &folder, qint64 firstId, int count)
{
    QList<DownloadTask> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i)
        tasks.append(DownloadTask(firstId + i, QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(firstId + i), photoSize));
    return tasks;
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Lets the page handle everything posted to it; returns the nanoseconds it took.
qint64 settle()
{
    QElapsedTimer timer;
    timer.start();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed();
}

// Lets the engine run what it holds and the page handle the results, until
// limit results were handled or nothing is left; returns the page's time.
qint64 finishRows(ScriptedEngine &engine, long long limit, long long *handled)
{
    qint64 ns = 0;
    *handled = 0;
    static qint64 engineNs = 0;
    while (*handled < limit && !engine.pending.empty()) {
        QElapsedTimer t;
        t.start();
        *handled += engine.runAll();
        engineNs += t.nsecsElapsed();
        ns += settle();
    }
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        std::printf("  (scripted engine and disk so far %.1f ms)\n", engineNs / 1e6);
    return ns;
}

struct Figures
{
    double perResultUs = 0;
    double bytesPerRow = 0;
};

void line(const char *what, int rows, double total, const char *unit, double per)
{
    std::printf("  %-44s %7d rows %10.1f %s  %8.2f us/row\n", what, rows, total, unit, per);
    std::fflush(stdout);
}

Figures measure(int rows, long long sample)
{
    std::printf("%d rows\n", rows);
    QTemporaryDir dir(benchFolderTemplate());
    ScriptedEngine engine;
    Figures figures;

    auto *window = new ProgressWindow;
    window->setEngine(engine.engine());
    window->resize(400, 640);
    window->show();
    settle();

    // Rows added a page (500 photos) at a time, as the download page does.
    const QList<DownloadTask> tasks = album(dir.path(), 1, rows);
    const size_t before = heapInUse();
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < rows; first += 500)
        window->batchRequestDownload(tasks.mid(first, 500));
    qint64 ns = timer.nsecsElapsed() + settle();
    figures.bytesPerRow = double(heapInUse() - before) / rows;
    line("added", rows, ns / 1e6, "ms", ns / 1e3 / rows);

    // Every row finishing; the last thousand fail, move to the top and are retried.
    const int failing = qMin(1000, rows / 10);
    long long handled = 0;
    ns = finishRows(engine, qMin<long long>(sample, rows - failing), &handled);
    figures.perResultUs = ns / 1e3 / qMax<long long>(1, handled);
    line("finished, one result each", int(handled), ns / 1e6, "ms", figures.perResultUs);
    if (handled < rows - failing) {
        std::printf("  (sampled: %lld of %d rows finished)\n", handled, rows);
        delete window;
        return figures;
    }
    engine.outcome = Result::StreamError;
    long long failed = 0;
    ns = finishRows(engine, failing, &failed);
    line("failed and moved to the top", int(failed), ns / 1e6, "ms", ns / 1e3 / qMax<long long>(1, failed));
    engine.outcome = Result::Success;
    timer.restart();
    window->retryAll();
    ns = timer.nsecsElapsed() + finishRows(engine, rows, &handled);
    line("retried and finished", int(handled), ns / 1e6, "ms", ns / 1e3 / qMax<long long>(1, handled));

    // The same album queued again: every photo is on disk already.
    timer.restart();
    for (int first = 0; first < rows; first += 500)
        window->batchRequestDownload(tasks.mid(first, 500));
    ns = timer.nsecsElapsed();
    long long shortCut = 0;
    for (int pass = 0; pass < rows && shortCut < rows; ++pass) {
        const qint64 spent = settle();
        ns += spent;
        const TaskStat stat = window->getFullTaskStat();
        shortCut = stat.done - rows;
    }
    line("re-queued, every row on disk already", int(shortCut), ns / 1e6, "ms", ns / 1e3 / qMax<long long>(1, shortCut));

    // A fresh album: pause, resume and cancel all.
    const QList<DownloadTask> fresh = album(dir.path(), 1 + rows, rows);
    for (int first = 0; first < rows; first += 500)
        window->batchRequestDownload(fresh.mid(first, 500));
    settle();
    timer.restart();
    window->pauseAll();
    ns = timer.nsecsElapsed() + settle();
    line("pause all", rows, ns / 1e6, "ms", ns / 1e3 / rows);
    timer.restart();
    window->resumeAll();
    ns = timer.nsecsElapsed() + settle();
    line("resume all", rows, ns / 1e6, "ms", ns / 1e3 / rows);
    timer.restart();
    window->cancelAll();
    ns = timer.nsecsElapsed() + settle();
    line("cancel all", rows, ns / 1e6, "ms", ns / 1e3 / rows);

    delete window;
    return figures;
}

void sameNames(int count)
{
    std::printf("%d photos of one name\n", count);
    QElapsedTimer timer;
    timer.start();
    SafeFileName::UsedNames used;
    for (int i = 0; i < count; ++i)
        SafeFileName::unique(QStringLiteral("image.jpg"), used);
    qint64 ns = timer.nsecsElapsed();
    line("unique names in one album folder", count, ns / 1e6, "ms", ns / 1e3 / count);

    QTemporaryDir dir(benchFolderTemplate());
    ScriptedEngine engine;
    ProgressWindow window;
    window.setEngine(engine.engine());
    QList<DownloadTask> tasks;
    for (int i = 0; i < count; ++i)
        tasks.append(DownloadTask(i + 1, dir.filePath(QStringLiteral("image.jpg")), photoSize));
    timer.restart();
    window.batchRequestDownload(tasks);
    ns = timer.nsecsElapsed();
    line("queued under one target name", count, ns / 1e6, "ms", ns / 1e3 / count);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));

    QList<int> sizes = {10000, 100000};
    long long sample = 1LL << 62;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &n : args.at(i + 1).split(QLatin1Char(',')))
                sizes.append(n.toInt());
        } else if (args.at(i) == QLatin1String("--sample")) {
            sample = args.at(i + 1).toLongLong();
        }
    }

    QList<Figures> figures;
    for (int rows : sizes)
        figures.append(measure(rows, sample));
    sameNames(10000);

    const Figures &small = figures.first();
    const Figures &large = figures.last();
    std::printf("per result: %.2f us at %d rows, %.2f us at %d rows\n", small.perResultUs, sizes.first(),
                large.perResultUs, sizes.last());
    std::printf("per-result ratio 100k/10k: %.2f; bytes per row: %.0f\n", large.perResultUs / small.perResultUs,
                large.bytesPerRow);
    return 0;
}
