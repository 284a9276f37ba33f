// The transfer list page without an engine: engine results are played in
// through the page's own signals, so every row state can be reached.
#include <QAbstractItemModelTester>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>
#include <QListView>
#include <QTextDocument>
#include <QToolTip>
#include <QTranslator>

#include <sys/stat.h>

#include "dialogwatcher.h"
#include "widgets/downloadstream.h"
#include "widgets/plaintooltip.h"
#include "widgets/progresscontrolwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/tasklistviewdelegate.h"
#include "widgets/transferrow.h"

using State = TaskListViewDelegate::TaskState;
using Result = Vaelstor::QLGallery::UploadResult;
// Registers the delegate's task-state enum with the meta-type system so its values can be held in
// a QVariant.
Q_DECLARE_METATYPE(State)

namespace {

// Reads a row's state as a plain int, which is how the tests compare it with the enum. A row whose
// state role holds nothing reads as 0.
int stateOf(const QStandardItem *item)
{
    return item->data(TaskStateRole).toInt();
}

// Builds count download tasks with remote ids 1000, 1001, … and targets folder/photo0.jpg,
// folder/photo1.jpg, …, each listed with size bytes. With count 3 and the default size this gives
// ids 1000 to 1002 and three 100-byte photos.
QList<DownloadTask> downloads(const QString &folder, int count, qint64 size = 100)
{
    QList<DownloadTask> tasks;
    for (int i = 0; i < count; ++i)
        tasks.append(DownloadTask(1000 + i, QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i), size));
    return tasks;
}

// Plays one engine result into the page and waits until it was handled.
void finish(ProgressWindow &window, QStandardItem *item, Result result)
{
    // The spy exists before the emit, and QSignalSpy::wait counts only emissions that arrive while
    // it waits. So this expects the page's status update to come after the emit returns, and it
    // fails the test after five seconds without one.
    QSignalSpy status(&window, &ProgressWindow::fullStatusChanged);
    // The stream position handed over with the result is always 0 here.
    emit window.itemFinished(item, result, std::ostream::pos_type(0));
    QVERIFY(status.wait(5000));
}

// Holds every task handed to it until told to run them, on the test's thread,
// the way the engine's threads would: stream hook, bytes, progress, result.
struct ScriptedEngine
{
    // One captured hand-over. It keeps every argument the page passed, so a test can inspect it
    // and later play it to its end.
    struct Task
    {
        // True for a download hand-over, false for an upload. run picks the stream and the hook
        // from it.
        bool download;
        // The remote photo id for downloads and the album id for uploads, as the page passed it.
        long long remoteId;
        std::shared_ptr<std::ostream> out;
        std::shared_ptr<std::istream> in;
        Vaelstor::QLGallery::UploadFileInfo info;
        Vaelstor::QLGallery::ProgressCb progress;
        Vaelstor::QLGallery::ResultCb result;
        Vaelstor::QLGallery::DownloadBeforeStream beforeOut;
        Vaelstor::QLGallery::UploadBeforeStream beforeIn;
        // Upload hand-overs leave this at the -1 default because their initializer stops before
        // it.
        long long listedSize = -1; // downloads: the size handed over with the task
    };
    // Every hand-over in the order it was received. A task's position here is also the id the
    // engine returns, so run(n) and a row's TaskIdRole use the same numbering.
    QList<Task> tasks;
    // The bytes every scripted download writes: 100 of them, matching the size the downloads
    // helper lists, so a completed target can be compared with it.
    QByteArray photo = QByteArray(100, 'p');
    // What the last upload run read from its stream, at most 256 bytes.
    QByteArray uploaded;

    // Builds the callbacks the page is given. Each one captures this, so the ScriptedEngine must
    // live as long as the window may call them.
    ProgressWindow::Engine engine()
    {
        ProgressWindow::Engine e;
        e.download = [this](long long id, std::shared_ptr<std::ostream> out, const Vaelstor::QLGallery::ProgressCb &p,
                            const Vaelstor::QLGallery::ResultCb &r, const Vaelstor::QLGallery::DownloadBeforeStream &b,
                            const Vaelstor::QLGallery::DownloadAfterStream &, long long listedSize) {
            // Download hand-overs keep their listed size so tests can check that it reached the
            // engine unchanged. The after-stream hook is not kept.
            tasks.append({true, id, out, nullptr, {}, p, r, b, {}, listedSize});
            // The returned id is the task's index: the first hand-over gets 0, the second 1, and
            // so on.
            return tasks.size() - 1;
        };
        e.upload = [this](long long album, const Vaelstor::QLGallery::UploadFileInfo &info,
                          std::shared_ptr<std::istream> in, const Vaelstor::QLGallery::ProgressCb &p,
                          const Vaelstor::QLGallery::ResultCb &r, const Vaelstor::QLGallery::UploadBeforeStream &b,
                          const Vaelstor::QLGallery::UploadAfterStream &) {
            tasks.append({false, album, nullptr, in, info, p, r, {}, b});
            return tasks.size() - 1;
        };
        // Cancels are accepted and ignored. A cancelled task stays in the list and can still be
        // run, which lets tests play late results for it.
        e.cancel = [](bool, int) {};
        e.cancelAll = [] {};
        return e;
    }

    // Runs task n to its end with the given result.
    void run(int n, Result result = Result::Success)
    {
        Task &t = tasks[n];
        // The before-stream hook decides whether bytes flow. When it refuses, no data and no
        // progress are sent, but the result below is still delivered.
        if (t.download && t.beforeOut(t.out)) {
            // Writes the whole 100-byte photo in one piece and reports it as both done and total.
            t.out->write(photo.constData(), photo.size());
            t.progress(photo.size(), photo.size());
        } else if (!t.download && t.beforeIn(t.in)) {
            char buffer[256];
            // Reads one buffer's worth. gcount gives what the stream actually delivered, so a
            // 7-byte file leaves exactly 7 bytes in uploaded.
            t.in->read(buffer, sizeof buffer);
            uploaded = QByteArray(buffer, int(t.in->gcount()));
            t.progress(uploaded.size(), uploaded.size());
        }
        // Every run ends in exactly one result with an empty message, whatever the hook decided.
        t.result(result, std::string());
    }
};

// Reads a whole file. A file that cannot be opened reads as empty, the same as an empty file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts rows that are both attached to the engine and still waiting, the figure the hand-over
// limit caps.
int attachedWaiting(QStandardItemModel *model)
{
    int n = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        n += model->item(row)->data(AttachedRole).toBool() && stateOf(model->item(row)) == State::Waiting;
    return n;
}

} // namespace

// Each slot builds its own window and temporary folder, plus a ScriptedEngine where bytes must
// flow, so no rows are shared between tests. QtTest runs the private slots in order, starting with
// initTestCase.
class TransferListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, so runs leave the user's own folders
        // alone. The umask of 022 makes the mode check on finished downloads come out as 0644.
        QStandardPaths::setTestModeEnabled(true);
        ::umask(022);
    }

    // Pins the page's default timings: a 3000 ms speed tick and a 2000 ms abort poll. Other tests
    // change both through setTimings(speed, poll).
    void defaultsArePinned()
    {
        ProgressWindow window;
        QCOMPARE(window.speedInterval(), 3000);
        QCOMPARE(window.abortPollInterval(), 2000);
    }

    // Checks row contents from a download batch, the cap of ten attached waiting rows, and how
    // places free up.
    void rowsOfABatchAndTheHandOverLimit()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        // Checks every model change for consistency and reports any violation as a test failure.
        QAbstractItemModelTester tester(window.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy finished(&window, &ProgressWindow::allItemsFinished);
        // 25 rows of one direction, more than the ten that may be attached at once.
        window.batchRequestDownload(downloads(dir.path(), 25));
        QStandardItemModel *model = window.model();
        QCOMPARE(model->rowCount(), 25);
        QCOMPARE(finished.count(), 0);
        QStandardItem *first = model->item(0);
        QCOMPARE(first->text(), QStringLiteral("photo0"));
        // This flag value comes from a download task. The delegate test sets the same value to
        // draw the download badge.
        QCOMPARE(first->data(TaskFlagsRole).toInt(), 10);
        QCOMPARE(first->data(RemoteIdRole).toLongLong(), 1000);
        QCOMPARE(first->data(FileSizeRole).toLongLong(), 100);
        // Ten rows of a direction wait in the engine at most; the rest wait unattached.
        QCOMPARE(attachedWaiting(model), 10);
        // Row 10 is the first beyond the limit, so it waits unattached.
        QVERIFY(!model->item(10)->data(AttachedRole).toBool());

        // Rows that transfer or wait for a retry free their place.
        emit window.itemProgress(first, 10, 100);
        // A progress report moves a waiting row to Downloading, and 10 of 100 bytes gives 10
        // percent.
        QCOMPARE(stateOf(first), int(State::Downloading));
        QCOMPARE(first->data(ProgressRole).toInt(), 10);
        // More bytes than the listed sizes make: full, never beyond.
        emit window.itemProgress(first, 150, 100);
        QCOMPARE(first->data(ProgressRole).toInt(), 100);
        emit window.itemProgress(first, 10, 100);
        // Row 0 (Downloading) and row 1 (WaitingRetry) have left the waiting count. Their two
        // places go to rows 10 and 11 in list order, which keeps ten attached waiters and leaves
        // row 12 unattached.
        finish(window, model->item(1), Result::NetworkError);
        QCOMPARE(stateOf(model->item(1)), int(State::WaitingRetry));
        QCOMPARE(attachedWaiting(model), 10);
        QVERIFY(model->item(10)->data(AttachedRole).toBool());
        QVERIFY(model->item(11)->data(AttachedRole).toBool());
        QVERIFY(!model->item(12)->data(AttachedRole).toBool());

        // Uploads count on their own; a row with no kind flag is an upload row.
        QStandardItem bare;
        // isDownloadItem decides from the flags alone, so an item outside any model works too.
        bare.setData(FlagPhoto, TaskFlagsRole);
        QVERIFY(!isDownloadItem(&bare));
    }

    // Each case gives the numeric engine result fed in, whether the row was paused first, and the
    // state, percent and shown position expected afterwards.
    void resultsMapToRowStates_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("pausedBefore");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("progress");
        QTest::addColumn<bool>("movedToTop");
        // These three results count as completion and fill the bar. Waiting for retry and the full
        // or gone states reset the percent to 0.
        QTest::newRow("success") << 0 << false << int(State::Completed) << 100 << false;
        QTest::newRow("file exists") << 1 << false << int(State::Completed) << 100 << false;
        QTest::newRow("duplicated") << 2 << false << int(State::Completed) << 100 << false;
        QTest::newRow("server error") << 4 << false << int(State::WaitingRetry) << 0 << false;
        QTest::newRow("network") << 22 << false << int(State::WaitingRetry) << 0 << false;
        QTest::newRow("space full") << 6 << false << int(State::SpaceFull) << 0 << false;
        QTest::newRow("album full") << 7 << false << int(State::AlbumFull) << 0 << false;
        // An abort ends a running row as cancelled, but a row that was paused before it stays
        // paused.
        QTest::newRow("aborted, running") << 13 << false << int(State::Canceled) << 0 << false;
        QTest::newRow("aborted, paused") << 13 << true << int(State::Paused) << 0 << false;
        QTest::newRow("album gone") << 19 << false << int(State::AlbumNotExist) << 0 << false;
        // Only the failure results move the row to the top of the shown list. 40 matches no known
        // result and is treated as a failure.
        QTest::newRow("file not found") << 15 << false << int(State::Failed) << 0 << true;
        QTest::newRow("stream error") << 9 << false << int(State::Failed) << 0 << true;
        QTest::newRow("unknown value") << 40 << false << int(State::Failed) << 0 << true;
    }

    // Feeds each result to the third row of a three-row batch and checks the state, percent,
    // detachment and shown position that follow.
    void resultsMapToRowStates()
    {
        QFETCH(int, result);
        QFETCH(bool, pausedBefore);
        QFETCH(int, state);
        QFETCH(int, progress);
        QFETCH(bool, movedToTop);
        QTemporaryDir dir;
        ProgressWindow window;
        // Three rows, so the tested row starts at shown position 2, away from the top.
        window.batchRequestDownload(downloads(dir.path(), 3));
        QStandardItem *item = window.model()->item(2);
        // 50 of 100 bytes puts the row at 50 percent, so the expected percent shows whether a
        // result kept, filled or reset it.
        emit window.itemProgress(item, 50, 100);
        if (pausedBefore)
            syncItemStates(item, State::Paused, 0);
        finish(window, item, Result(result));
        QCOMPARE(stateOf(item), state);
        QCOMPARE(item->data(ProgressRole).toInt(), progress);
        // Every result detaches the row from the engine, whatever state it lands in.
        QVERIFY(!item->data(AttachedRole).toBool());
        // shownRow reports the position in the view's ordering, not in the row model.
        QCOMPARE(window.shownRow(item), movedToTop ? 0 : 2);
    }

    // Checks that failed rows go to the top of the view with the latest failure first, while the
    // row model keeps the order in which rows were added.
    void failedRowsAreShownFirstLatestOnTop()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        window.batchRequestDownload(downloads(dir.path(), 5));
        // The view shows a model of its own over the rows, in a different order, and the tester
        // watches that one.
        auto *view = window.findChild<QListView *>();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto shown = [&] {
            QStringList names;
            for (int row = 0; row < view->model()->rowCount(); ++row)
                names << view->model()->index(row, 0).data().toString();
            return names.join(' ');
        };
        QStandardItemModel *model = window.model();
        // Failing row 3 and then row 1 puts the later failure first: photo1, then photo3, then the
        // rest in the order they were added.
        finish(window, model->item(3), Result::StreamError);
        finish(window, model->item(1), Result::FileNotFound);
        QCOMPARE(shown(), QStringLiteral("photo1 photo3 photo0 photo2 photo4"));
        window.retryAll(); // retried rows stay where they are shown
        QCOMPARE(shown(), QStringLiteral("photo1 photo3 photo0 photo2 photo4"));
        // A second failure of photo3 moves it back above photo1.
        finish(window, model->item(3), Result::StreamError);
        QCOMPARE(shown(), QStringLiteral("photo3 photo1 photo0 photo2 photo4"));
        // The row model itself keeps the order the rows were added in.
        QCOMPARE(model->item(3)->text(), QStringLiteral("photo3"));
        // A new batch's row goes to the bottom, behind the failed rows, even though it is also
        // named photo0.
        window.batchRequestDownload(downloads(dir.path() + "/more", 1));
        QCOMPARE(shown(), QStringLiteral("photo3 photo1 photo0 photo2 photo4 photo0"));
        // The top shown row is still a failed one.
        QCOMPARE(view->model()->index(0, 0).data(TaskStateRole).toInt(), int(State::Failed));
        // clear also empties the shown list.
        window.clear();
        QCOMPARE(view->model()->rowCount(), 0);
    }

    // Checks that the current index and the selection follow their row when failed rows are
    // reordered.
    void currentRowStaysWithItsTransferWhenAFailedRowMovesUp()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        window.batchRequestDownload(downloads(dir.path(), 5));
        auto *view = window.findChild<QListView *>();
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStandardItemModel *model = window.model();
        const auto current = [&] { return view->currentIndex().data().toString(); };
        const auto selected = [&] {
            QStringList names;
            for (const QModelIndex &index : view->selectionModel()->selectedIndexes())
                names << index.data().toString();
            return names.join(' ');
        };

        // Another row moves above the current one.
        view->setCurrentIndex(view->model()->index(0, 0));
        QCOMPARE(current(), QStringLiteral("photo0"));
        // Row 3 fails and moves above photo0, which shifts from shown position 0 to 1. The current
        // index and the selection follow the row, not the position.
        finish(window, model->item(3), Result::StreamError);
        QCOMPARE(current(), QStringLiteral("photo0"));
        QCOMPARE(selected(), QStringLiteral("photo0"));
        QCOMPARE(view->currentIndex().row(), 1);

        // The current row itself moves to the top.
        view->setCurrentIndex(view->model()->index(4, 0));
        QCOMPARE(current(), QStringLiteral("photo4"));
        // When the current row itself fails, it goes to position 0 together with its selection.
        finish(window, model->item(4), Result::FileNotFound);
        QCOMPARE(current(), QStringLiteral("photo4"));
        QCOMPARE(selected(), QStringLiteral("photo4"));
        QCOMPARE(view->currentIndex().row(), 0);
    }

    // Each case is a settled state that a late report must not disturb.
    void lateProgressLeavesSettledRowsAlone_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("cancelled") << int(State::Canceled);
        QTest::newRow("paused") << int(State::Paused);
        QTest::newRow("completed") << int(State::Completed);
        QTest::newRow("failed") << int(State::Failed);
        QTest::newRow("space full") << int(State::SpaceFull);
        QTest::newRow("photo gone") << int(State::ImageNotExist);
    }

    // Checks that progress arriving after a row has settled changes neither its state, its
    // percent, its counted bytes nor the speed.
    void lateProgressLeavesSettledRowsAlone()
    {
        QFETCH(int, state);
        QTemporaryDir dir;
        ScriptedEngine engine;
        ProgressWindow window;
        // With a scripted engine the row is handed over, so the row's own progress callback is
        // captured in tasks[0].
        window.setEngine(engine.engine());
        // One speed tick an hour, played by hand below: 3600 bytes read 1 B/s.
        window.setTimings(3600 * 1000, 2000);
        QSignalSpy label(&window, &ProgressWindow::updateLabelText);
        window.batchRequestDownload(downloads(dir.path(), 1));
        QStandardItem *item = window.model()->item(0);
        QCOMPARE(engine.tasks.size(), 1);
        // total is 36,864,000 bytes. A tenth of it, 3,686,400 bytes, over the 3600 s tick reads
        // 1024 B/s, which the final check expects.
        const qlonglong total = 10 * 3600 * 1024;
        emit window.itemProgress(item, total / 10, total);
        QCOMPARE(stateOf(item), int(State::Downloading));
        // Cancelled and paused rows are reached through the bulk actions, the other states by
        // setting them directly. A completed row gets 100 percent.
        if (state == State::Canceled)
            window.cancelAll();
        else if (state == State::Paused)
            window.pauseAll();
        else
            syncItemStates(item, State(state), state == State::Completed ? 100 : 0);
        // The percent before the late reports, which they must leave as it is.
        const int progress = item->data(ProgressRole).toInt();

        // Reports the engine sent before it saw the abort arrive now, through
        // the engine's own callback and the page's direct slot alike.
        engine.tasks[0].progress(2 * total / 10, total);
        // Lets a report delivered through the event loop arrive before the checks.
        QTest::qWait(0);
        emit window.itemProgress(item, 3 * total / 10, total);
        QCOMPARE(stateOf(item), state);
        QCOMPARE(item->data(ProgressRole).toInt(), progress);
        // TransferredRole still holds only the first report's tenth.
        QCOMPARE(item->data(TransferredRole).toLongLong(), total / 10);
        // Their bytes count toward no speed: the tick shows the live run's only.
        QVERIFY(QMetaObject::invokeMethod(&window, "onSpeedTimer"));
        // Only the first tenth counted: 3,686,400 / 3600 = 1024, shown as 1024.00B/s at the end of
        // the label.
        QVERIFY(label.last().at(0).toString().endsWith(QStringLiteral("\uFFEC1024.00B/s")));
    }

    // Checks that several rows failing alike at the same moment raise one message box per kind of
    // failure.
    void limitAndSignInResultsShowOneBoxPerKind()
    {
        DialogWatcher watcher;
        QTemporaryDir dir;
        ProgressWindow window;
        window.batchRequestDownload(downloads(dir.path(), 4));
        // Many rows failing alike at once open one box of each kind, not one per row.
        QSignalSpy status(&window, &ProgressWindow::fullStatusChanged);
        // Rows 0 and 1 report too many requests and rows 2 and 3 a sign-in error, all emitted
        // before any of them is handled.
        for (int row = 0; row < 4; ++row)
            emit window.itemFinished(window.model()->item(row), row < 2 ? Result::TooManyRequests : Result::AuthError,
                                     std::ostream::pos_type(0));
        // Each of the four results is handled.
        QTRY_COMPARE(status.size(), 4);
        // Two boxes in total, one per kind. QTRY waits until both are shown.
        QTRY_COMPARE(watcher.messages.size(), 2);
        // Sorting makes the check independent of which kind's box opened first.
        watcher.messages.sort();
        QCOMPARE(watcher.messages,
                 (QStringList{QStringLiteral("您的请求过快或请求总额已达到上限"), QStringLiteral("您的账号可能需要重新登录")}));
        // Both boxes offer a single button.
        QVERIFY(watcher.singleButton.at(0) && watcher.singleButton.at(1));
    }

    // The control bar's status stays whole in every interface language with
    // four- and five-digit counts and the widest speeds, on the transfer page
    // at the main window's width (its fixed size): every line of it fits the
    // label as the label's font lays it out, fallback fonts included.
    void statusLineFitsTheBarInEveryLanguage_data()
    {
        // An empty catalogue means no translator is installed, so the source texts are used.
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("speed");
        // Passed below as both speeds of a case.
        const qint64 widest = qint64(1023.99 * 1024 * 1024); // "1023.99MB/s"
        for (const QString &catalogue : {QString(), QStringLiteral("Nubilo_zh_TW"), QStringLiteral("Nubilo_en_US")}) {
            // mid(7) drops the seven-character catalogue prefix, so "Nubilo_zh_TW" names its cases
            // zh_TW. The empty catalogue is the source language, zh_CN.
            const QString language = catalogue.isEmpty() ? QStringLiteral("zh_CN") : catalogue.mid(7);
            QTest::addRow("%s, 1041/1205", qPrintable(language)) << catalogue << qint64(1041) << qint64(1205)
                                                                 << qint64(560);
            QTest::addRow("%s, 8888/9999, widest speeds", qPrintable(language))
                << catalogue << qint64(8888) << qint64(9999) << widest;
            QTest::addRow("%s, 88888/99999, widest speeds", qPrintable(language))
                << catalogue << qint64(88888) << qint64(99999) << widest;
        }
    }
    // Lays out the page inside a fixed frame, sets the status text, and checks that the label's
    // contents rect holds the text's full bounding box.
    void statusLineFitsTheBarInEveryLanguage()
    {
        QFETCH(QString, catalogue);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(qint64, speed);
        // As the program starts: its CJK font and its style sheet.
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/resources/fzltzoh-trimed.ttf"));
        QFile sheet(QStringLiteral(":/stylesheet/resources/style.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        // The guard clears the application style sheet whenever the test returns, passing or
        // failing, so later tests draw unstyled.
        const auto plainSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        QTranslator translator;
        if (!catalogue.isEmpty()) {
            QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
            QCoreApplication::installTranslator(&translator);
        }
        // Runs on every exit. removeTranslator returns false for a translator that was never
        // installed.
        const auto untranslate = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

        // The page fills the main window, which keeps one size: 333 by 593.
        QWidget frame;
        // The layout has no margins, so the page gets the frame's full 333-pixel width.
        frame.setFixedSize(333, 593);
        auto *layout = new QHBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *window = new ProgressWindow(&frame);
        layout->addWidget(window);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // statusLine builds the text from the counts and the two speeds. The text may contain line
        // breaks, as the log below shows by replacing them.
        const QString text = ProgressWindow::statusLine(done, total, speed, speed);
        window->controlBar()->setStatusText(text);
        // Activating both layouts and processing events gives the label its final geometry before
        // it is measured.
        frame.layout()->activate();
        window->layout()->activate();
        QCoreApplication::processEvents();

        auto *label = window->controlBar()->findChild<QLabel *>(QStringLiteral("label"));
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        const QRect given = label->contentsRect();
        // boundingRect lays out every line of the text within the contents rect using the label's
        // alignment. Any line that is too wide, or too many lines, makes the result exceed the
        // rect.
        const QRect needed = label->fontMetrics().boundingRect(given, int(label->alignment()), text);
        // Logs the measurements for every case, passing ones included, with line breaks shown as "
        // | ".
        qInfo("%s: needs %d x %d, given %d x %d", qPrintable(QString(text).replace('\n', " | ")), needed.width(),
              needed.height(), given.width(), given.height());
        QVERIFY2(given.contains(needed), qPrintable(QStringLiteral("needs %1 x %2, given %3 x %4")
                                                        .arg(needed.width()).arg(needed.height())
                                                        .arg(given.width()).arg(given.height())));
        // The count is there whole.
        QVERIFY(text.contains(QStringLiteral("%1/%2").arg(done).arg(total)));
    }

    // Checks the status for an empty batch and how getFullTaskStat sorts row states into its
    // counts.
    void totalsAndTheStatusLine()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        QSignalSpy label(&window, &ProgressWindow::updateLabelText);
        QSignalSpy status(&window, &ProgressWindow::fullStatusChanged);
        window.batchRequestDownload({});
        // An empty list is finished and offers only the done button.
        QCOMPARE(status.last().at(0).value<TaskStat>().total, 0);
        // With nothing listed, the label shows 0/0 and two zero speeds.
        QCOMPARE(label.last().at(0).toString(), QStringLiteral("已传输 0/0 \n\uFFEA0.00B/s\u00B7\uFFEC0.00B/s"));
        QCOMPARE(window.controlBar()->actionMode(), ProgressControlWidget::Done);

        window.batchRequestDownload(downloads(dir.path(), 8));
        QStandardItemModel *model = window.model();
        // Eight rows in eight states, set directly through the role. The last two values match no
        // state.
        const QList<int> states = {State::Completed, State::Canceled, State::Paused, State::AlbumFull,
                                   State::ImageNotExist, State::WaitingRetry, 12, -3};
        for (int row = 0; row < states.size(); ++row)
            model->item(row)->setData(states.at(row), TaskStateRole);
        const TaskStat stat = window.getFullTaskStat();
        QCOMPARE(stat.done, 1);
        QCOMPARE(stat.cancelled, 1);
        QCOMPARE(stat.paused, 1);
        // AlbumFull and ImageNotExist both count as failed. Among the counts checked, WaitingRetry
        // and the two unknown values add to total only.
        QCOMPARE(stat.failed, 2);
        QCOMPARE(stat.spare, 0);
        QCOMPARE(stat.total, 8);
    }

    void speedTexts_data()
    {
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("text");
        // speedText changes unit only above 1024 of the smaller one. 1024 stays in B/s, 1025
        // becomes 1.00KB/s (1025/1024 at two places), and 1 MiB reads 1024.00KB/s.
        QTest::newRow("0") << qint64(0) << "0.00B/s";
        QTest::newRow("512") << qint64(512) << "512.00B/s";
        QTest::newRow("1024") << qint64(1024) << "1024.00B/s";
        QTest::newRow("1025") << qint64(1025) << "1.00KB/s";
        QTest::newRow("1536") << qint64(1536) << "1.50KB/s";
        QTest::newRow("1 MiB") << qint64(1048576) << "1024.00KB/s";
        QTest::newRow("1 MiB + 1") << qint64(1048577) << "1.00MB/s";
        // 2^62 bytes is 2^12 PB of 2^50 bytes each, so 4096.00PB/s: there is no larger unit.
        QTest::newRow("beyond PB") << (qint64(1) << 62) << "4096.00PB/s";
    }

    void speedTexts()
    {
        QFETCH(qint64, speed);
        QFETCH(QString, text);
        QCOMPARE(ProgressWindow::speedText(speed), text);
    }

    // Checks which progress reports feed the speed tick and how the percent treats reports that go
    // backwards or carry no total.
    void speedTickCountsBytesOfRunningRowsOnly()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        // A one-second tick, so the counted bytes read directly as bytes per second.
        window.setTimings(1000, 2000);
        QSignalSpy label(&window, &ProgressWindow::updateLabelText);
        window.batchRequestDownload(downloads(dir.path(), 2));
        QStandardItem *running = window.model()->item(0);
        QStandardItem *paused = window.model()->item(1);
        syncItemStates(paused, State::Paused, 0);
        emit window.itemProgress(paused, 4096, 8192); // ignored: the row is paused
        QCOMPARE(paused->data(TransferredRole), QVariant());
        emit window.itemProgress(running, 3072, 8192);
        emit window.itemProgress(running, 1024, 8192); // going back adds nothing
        emit window.itemProgress(running, 0, 0);        // no total: the percent stays
        // The percent follows the last report with a total: 1024 of 8192 is 12.5, truncated to 12.
        // The counted bytes stay at 3072, the highest reported.
        QCOMPARE(running->data(ProgressRole).toInt(), 12);
        // 3072 bytes in one second is 3.00KB/s. QTRY polls until a tick shows it.
        QTRY_VERIFY_WITH_TIMEOUT(!label.isEmpty() && label.last().at(0).toString().endsWith(
                                     QStringLiteral("\uFFEC3.00KB/s")), 5000);
    }

    // Walks every state through pauseAll, resumeAll, retryAll and cancelAll and checks which
    // states each action changes.
    void bulkActions()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        // A 50 ms abort poll lets the control bar, disabled right after pausing, be enabled again
        // within QTRY's wait.
        window.setTimings(3000, 50);
        QSignalSpy futures(&window, &ProgressWindow::futureTasksCanceled);
        window.batchRequestDownload(downloads(dir.path(), 12));
        QStandardItemModel *model = window.model();
        // Row n gets the state whose value is n. The rows cover values 0 to 11, so item(State::X)
        // below is the row holding X.
        for (int state = 0; state < 12; ++state)
            model->item(state)->setData(state, TaskStateRole);

        window.pauseAll();
        // Only these four states pause. Every other row keeps its state.
        const QSet<int> pausable = {State::Waiting, State::Downloading, State::Uploading, State::WaitingRetry};
        for (int row = 0; row < 12; ++row)
            QCOMPARE(stateOf(model->item(row)), pausable.contains(row) ? int(State::Paused) : row);
        QVERIFY(!window.controlBar()->isEnabled());
        QCOMPARE(window.controlBar()->actionMode(), ProgressControlWidget::Resume);
        QTRY_VERIFY(window.controlBar()->isEnabled());

        window.resumeAll();
        for (int row : pausable)
            QCOMPARE(stateOf(model->item(row)), int(State::Waiting));
        // The row that was already Paused before pauseAll resumes as well.
        QCOMPARE(stateOf(model->item(State::Paused)), int(State::Waiting));

        window.retryAll();
        // Retry sends every failure-like state back to waiting, but leaves completed and cancelled
        // rows alone.
        for (int state : {State::AlbumFull, State::AlbumNotExist, State::ImageNotExist, State::SpaceFull,
                          State::Failed})
            QCOMPARE(stateOf(model->item(state)), int(State::Waiting));
        QCOMPARE(stateOf(model->item(State::Completed)), int(State::Completed));
        QCOMPARE(stateOf(model->item(State::Canceled)), int(State::Canceled));

        window.cancelAll();
        // futureTasksCanceled is emitted once per cancelAll, not once per row.
        QCOMPARE(futures.count(), 1);
        for (int row = 0; row < 12; ++row)
            QCOMPARE(stateOf(model->item(row)), row == State::Completed ? int(State::Completed) : int(State::Canceled));
        QCOMPARE(window.controlBar()->actionMode(), ProgressControlWidget::Done);

        // A late abort of a cancelled row keeps it cancelled.
        finish(window, model->item(State::Paused), Result::Aborted);
        QCOMPARE(stateOf(model->item(State::Paused)), int(State::Canceled));

        window.clear();
        QCOMPARE(model->rowCount(), 0);
    }

    // Checks that uploads whose sources are missing settle at once, none held back by the
    // hand-over limit.
    void moreThanTenVanishedUploadsAllReachAnEnd()
    {
        QTemporaryDir dir;
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        // 25 uploads of files never created in the temporary folder, more than the ten one
        // direction may have attached.
        QList<UploadTask> tasks;
        for (int i = 0; i < 25; ++i)
            tasks.append(UploadTask(7, dir.filePath(QStringLiteral("gone%1.jpg").arg(i))));
        window.batchRequestUpload(tasks);
        // Each row is found gone before hand-over, so none is left waiting behind the limit.
        for (int row = 0; row < 25; ++row)
            QCOMPARE(stateOf(window.model()->item(row)), int(State::ImageNotExist));
        QCOMPARE(window.getFullTaskStat().failed, 25);
        QVERIFY(engine.tasks.isEmpty());
    }

    // Checks what an upload hands to the engine and that its bytes reach the engine's stream.
    void uploadIsHandedOverThroughTheList()
    {
        QTemporaryDir dir;
        QFile source(dir.filePath("Beach.JPG"));
        // Writes seven bytes and checks the count.
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write("\xFF\xD8\xFFjpeg") == 7);
        source.close();
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        window.batchRequestUpload({UploadTask(42, source.fileName())});
        QCOMPARE(engine.tasks.size(), 1);
        const ScriptedEngine::Task &task = engine.tasks.first();
        // For uploads the engine's remoteId field holds the album id, 42.
        QCOMPARE(task.remoteId, 42);
        // The engine gets the file name with its suffix in its original case, the size in bytes,
        // and the MIME type image/jpeg.
        QCOMPARE(task.info.fileName, std::string("Beach.JPG"));
        QCOMPARE(task.info.size, 7);
        QCOMPARE(task.info.mimeType, std::string("image/jpeg"));
        QStandardItem *item = window.model()->item(0);
        // The row shows the name without its suffix.
        QCOMPARE(item->text(), QStringLiteral("Beach"));
        // 0 is the index the scripted engine returned for the first hand-over.
        QCOMPARE(item->data(TaskIdRole).toInt(), 0);
        QSignalSpy status(&window, &ProgressWindow::fullStatusChanged);
        // Runs the hand-over: the hook opens the file and its 7 bytes are read into uploaded.
        engine.run(0);
        // Completion arrives through the event loop, hence QTRY.
        QTRY_COMPARE(stateOf(item), int(State::Completed));
        QCOMPARE(engine.uploaded, QByteArray("\xFF\xD8\xFFjpeg"));
    }

    // Each download goes to the engine with the size its row was listed with,
    // the size the service's blocks are checked against: an empty photo's 0
    // and sizes beyond 32 bits included.
    void downloadIsHandedOverWithItsListedSize()
    {
        QTemporaryDir dir;
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        // 0 for an empty photo, and 5,000,000,000, which is above the 4,294,967,295 that a 32-bit
        // unsigned value can hold.
        const QList<qint64> sizes = {0, 2517, 5000000000};
        QList<DownloadTask> tasks;
        for (int i = 0; i < sizes.size(); ++i)
            tasks.append(DownloadTask(2000 + i, dir.filePath(QStringLiteral("sized%1.jpg").arg(i)), sizes.at(i)));
        window.batchRequestDownload(tasks);
        // All three go to the engine: none of the targets exists yet, and three is within the
        // limit.
        QCOMPARE(engine.tasks.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            QCOMPARE(engine.tasks.at(i).remoteId, 2000 + i);
            QCOMPARE(engine.tasks.at(i).listedSize, sizes.at(i));
        }
        // A retried row goes over again with the same size.
        engine.run(1, Result::FileNotFound);
        QTRY_COMPARE(stateOf(window.model()->item(1)), int(State::Failed));
        window.retryAll();
        // The retry is a fourth hand-over, appended to the engine's list.
        QTRY_COMPARE(engine.tasks.size(), sizes.size() + 1);
        QCOMPARE(engine.tasks.last().remoteId, 2001);
        QCOMPARE(engine.tasks.last().listedSize, 2517);
    }

    // An empty file under a photo's name is that photo only when the listing
    // gave it 0 bytes: a photo whose size is not known (-1) is handed over and
    // lands beside it, and the empty file is left as it was.
    void anEmptyFileCountsOnlyForAPhotoListedEmpty()
    {
        QTemporaryDir dir;
        // Both files are created empty; opening them for writing is enough.
        for (const QString &name : {QStringLiteral("empty.jpg"), QStringLiteral("unknown.jpg")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        window.batchRequestDownload(
            {DownloadTask(3000, dir.filePath("empty.jpg"), 0), DownloadTask(3001, dir.filePath("unknown.jpg"), -1)});
        QStandardItem *empty = window.model()->item(0);
        QStandardItem *unknown = window.model()->item(1);
        // The 0-byte listing matches the empty file, so the row completes without a hand-over and
        // its TaskIdRole stays -1.
        QTRY_COMPARE(stateOf(empty), int(State::Completed));
        QCOMPARE(empty->data(TaskIdRole).toInt(), -1);
        // Only the photo of unknown size reached the engine, still listed as -1.
        QCOMPARE(engine.tasks.size(), 1);
        QCOMPARE(engine.tasks.first().remoteId, 3001);
        QCOMPARE(engine.tasks.first().listedSize, -1);
        // Its target moves to the next free numbered name beside the existing file.
        QCOMPARE(unknown->data(FilePathRole).toString(), dir.filePath("unknown (2).jpg"));
        QVERIFY(stateOf(unknown) != int(State::Completed));
        // Task 0 is the only hand-over: the photo of unknown size.
        engine.run(0);
        QTRY_COMPARE(stateOf(unknown), int(State::Completed));
        QCOMPARE(contentOf(dir.filePath("unknown (2).jpg")), engine.photo);
        // The empty file it passed over keeps its empty content.
        QCOMPARE(contentOf(dir.filePath("unknown.jpg")), QByteArray());
    }

    // Checks that a local file not matching the listed size is left alone, and that a later batch
    // recognises the numbered copy as complete.
    void aChangedLocalFileIsNeverReplaced()
    {
        QTemporaryDir dir;
        QFile mine(dir.filePath("photo0.jpg"));
        // A 7-byte local file where a 100-byte photo is listed.
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("my edit") == 7);
        mine.close();
        {
            ScriptedEngine engine;
            ProgressWindow window;
            window.setEngine(engine.engine());
            window.batchRequestDownload(downloads(dir.path(), 1));
            QStandardItem *item = window.model()->item(0);
            // The listed size differs from the existing file, so the row gets the numbered name,
            // and its text shows it.
            QCOMPARE(item->data(FilePathRole).toString(), dir.filePath("photo0 (2).jpg"));
            QCOMPARE(item->text(), QStringLiteral("photo0 (2)"));
            engine.run(0);
            QTRY_COMPARE(stateOf(item), int(State::Completed));
        }
        QCOMPARE(contentOf(dir.filePath("photo0.jpg")), QByteArray("my edit"));
        QCOMPARE(contentOf(dir.filePath("photo0 (2).jpg")), QByteArray(100, 'p'));
        // A later run finds the photo where the first one put it.
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        window.batchRequestDownload(downloads(dir.path(), 1));
        // photo0.jpg still differs, but photo0 (2).jpg now holds 100 bytes, the listed size, so
        // the row completes without a hand-over.
        QTRY_COMPARE(stateOf(window.model()->item(0)), int(State::Completed));
        QVERIFY(engine.tasks.isEmpty());
        QCOMPARE(window.model()->item(0)->data(TaskIdRole).toInt(), -1);
    }

    // Checks that a file created under the target name after hand-over makes the finished download
    // fail instead of replacing that file.
    void aFileAppearingUnderTheNameMeanwhileEndsAsWriteError()
    {
        QTemporaryDir dir;
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        // The target does not exist at hand-over. The file below is created afterwards, before any
        // byte is written.
        window.batchRequestDownload(downloads(dir.path(), 1));
        QFile mine(dir.filePath("photo0.jpg"));
        QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
        mine.close();
        QSignalSpy finished(&window, &ProgressWindow::runFinished);
        engine.run(0);
        // runFinished fires once, during the run call itself, because it is checked without
        // waiting.
        QCOMPARE(finished.size(), 1);
        // Argument 2 is the result. The engine reported success, but the result carried is a write
        // error.
        QCOMPARE(finished.first().at(2).value<Vaelstor::QLGallery::DownloadResult>(), Result::WriteError);
        QTRY_COMPARE(stateOf(window.model()->item(0)), int(State::Failed));
        // The other file keeps its content.
        QCOMPARE(contentOf(dir.filePath("photo0.jpg")), QByteArray("mine"));
        // Only that file remains: the download's temporary file is gone as well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // Checks that results for rows removed by clear do not reach the rows of a later batch.
    void aResultForARowThatClearRemovedIsDropped()
    {
        QTemporaryDir dir;
        ScriptedEngine engine;
        ProgressWindow window;
        window.setEngine(engine.engine());
        // The first batch's hand-overs are tasks 0 to 2. clear removes their rows, and the second
        // batch's rows become tasks 3 to 5.
        window.batchRequestDownload(downloads(dir.path(), 3));
        window.clear();
        window.batchRequestDownload(downloads(dir.path(), 3));
        QCOMPARE(engine.tasks.size(), 6);
        for (int n = 0; n < 3; ++n)
            engine.run(n, Result::StreamError);
        // Two rounds of event processing let any deliveries posted from these results, and posts
        // made while handling them, run before the checks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (int row = 0; row < 3; ++row) {
            // The new rows are untouched: still waiting and attached.
            QCOMPARE(stateOf(window.model()->item(row)), int(State::Waiting));
            QVERIFY(window.model()->item(row)->data(AttachedRole).toBool());
        }
        QCOMPARE(window.getFullTaskStat().total, 3);
    }

    // Checks that resuming clears a row's counted bytes and that the speed tick counts both runs'
    // bytes.
    void resumeCountsTheBytesOfTheNextRunFromZero()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        // A one-second speed tick and a 50 ms abort poll.
        window.setTimings(1000, 50);
        QSignalSpy label(&window, &ProgressWindow::updateLabelText);
        window.batchRequestDownload(downloads(dir.path(), 1));
        QStandardItem *item = window.model()->item(0);
        // 4096 of 8192 bytes before the pause.
        emit window.itemProgress(item, 4096, 8192);
        window.pauseAll();
        // The engine's abort answers the pause and ends the first run.
        finish(window, item, Result::Aborted);
        window.resumeAll();
        // Resuming clears the row's transferred bytes, so the next run's reports count from zero.
        QCOMPARE(item->data(TransferredRole), QVariant());
        // Drops labels from before the resume, so the check below sees only new ticks.
        label.clear();
        // Both runs' bytes count: 4096 before the pause and 2048 after it.
        emit window.itemProgress(item, 2048, 8192);
        // 4096 + 2048 = 6144 bytes in the tick, and 6144 / 1024 = 6.00KB/s.
        QTRY_VERIFY_WITH_TIMEOUT(!label.isEmpty() && label.last().at(0).toString().endsWith(
                                     QStringLiteral("\uFFEC6.00KB/s")), 5000);
    }

    // Checks that reports tagged with an earlier run number are ignored once the row has been
    // handed over again.
    void lateReportsOfAnEarlierHandOverAreDropped()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        window.batchRequestDownload(downloads(dir.path(), 1));
        QStandardItem *item = window.model()->item(0);
        QVERIFY(item->data(AttachedRole).toBool()); // the first hand-over of this window: run 1
        window.pauseAll();
        // Resumed before the engine reported the abort: the row is handed over anew ...
        window.resumeAll();
        QVERIFY(item->data(AttachedRole).toBool());
        QCOMPARE(stateOf(item), int(State::Waiting));
        // ... and the late abort of the first run neither cancels nor detaches it.
        emit window.runFinished(item, 1, Result::Aborted, std::ostream::pos_type(-1));
        emit window.runProgress(item, 1, 50, 100);
        // Lets any queued handling run before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(stateOf(item), int(State::Waiting));
        QVERIFY(item->data(AttachedRole).toBool());
        // The stale 50 of 100 is not applied, so the percent stays 0.
        QCOMPARE(item->data(ProgressRole).toInt(), 0);
    }

    // Checks that existing targets of the listed size complete at once, shorter ones are
    // downloaded again, and missing upload sources settle as gone.
    void completeTargetsAndVanishedSources()
    {
        QTemporaryDir dir;
        // photo0.jpg holds the listed 100 bytes, while photo1.jpg below is one byte short.
        QFile whole(dir.filePath("photo0.jpg"));
        QVERIFY(whole.open(QIODevice::WriteOnly) && whole.write(QByteArray(100, 'x')) == 100);
        whole.close();
        QFile shorter(dir.filePath("photo1.jpg"));
        QVERIFY(shorter.open(QIODevice::WriteOnly) && shorter.write(QByteArray(99, 'x')) == 99);
        shorter.close();

        ProgressWindow window;
        window.batchRequestDownload(downloads(dir.path(), 2));
        window.batchRequestUpload({UploadTask(7, dir.filePath("gone.JPG"))});
        QStandardItemModel *model = window.model();
        // A target already holding the listed size completes without a hand-over.
        QTRY_COMPARE(stateOf(model->item(0)), int(State::Completed));
        QCOMPARE(model->item(0)->data(TaskIdRole).toInt(), -1);
        QCOMPARE(stateOf(model->item(1)), int(State::Waiting)); // one byte short: downloaded again
        QVERIFY(model->item(1)->data(AttachedRole).toBool());
        QCOMPARE(model->item(2)->text(), QStringLiteral("gone"));
        // The upload source gone.JPG never existed, so its row ends as image-not-existing and
        // shows the name without its suffix.
        QCOMPARE(stateOf(model->item(2)), int(State::ImageNotExist));
    }

    // Checks how download targets are named when several tasks want the same file and when a
    // path's name part is "..".
    void downloadTargetsAreSafeAndUnique()
    {
        QTemporaryDir dir;
        ProgressWindow window;
        // Ids 1 and 2 both want a.jpg, a second task for id 1 wants it again, and id 3 asks for
        // ".." inside the temporary folder.
        window.batchRequestDownload({DownloadTask(1, dir.filePath("a.jpg"), 5), DownloadTask(2, dir.filePath("a.jpg"), 5),
                                     DownloadTask(1, dir.filePath("a.jpg"), 5),
                                     DownloadTask(3, dir.path() + QStringLiteral("/.."), 5)});
        QStandardItemModel *model = window.model();
        QCOMPARE(model->item(0)->data(FilePathRole).toString(), dir.filePath("a.jpg"));
        // A different photo gets the numbered name.
        QCOMPARE(model->item(1)->data(FilePathRole).toString(), dir.filePath("a (2).jpg"));
        // The same remote id again shares the first task's target instead of taking a new name.
        QCOMPARE(model->item(2)->data(FilePathRole).toString(), dir.filePath("a.jpg"));
        // The ".." name becomes "__" inside the folder instead of leaving it.
        QCOMPARE(model->item(3)->data(FilePathRole).toString(), dir.filePath("__"));
    }

    void safeFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "IMG_1.jpg" << "IMG_1.jpg";
        // Each slash becomes an underscore, so the name stays a single path component.
        QTest::newRow("slash") << "../etc/passwd" << ".._etc_passwd";
        // The line feed and the NUL each become one underscore.
        QTest::newRow("control and NUL") << QStringLiteral("a\nb") + QChar(0) + "c" << "a_b_c";
        // Names that would be empty or mean a folder become underscores: "" and "." give one, ".."
        // gives two.
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("dot") << "." << "_";
        QTest::newRow("dot dot") << ".." << "__";
        // U+4E2D takes three bytes in UTF-8. 83 × 3 + 4 = 253 bytes fits within 255, while 84
        // characters would make 256, so the name is cut to 83 characters and keeps ".jpg".
        QTest::newRow("long keeps suffix") << QString(300, QChar(0x4e2d)) + ".jpg"
                                           << QString(83, QChar(0x4e2d)) + ".jpg";
        // A photo named like the download stream's temporary files would be
        // swept as one by the next download into its folder.
        QTest::newRow("temporary look-alike") << ".nubilo-1.part" << "_nubilo-1.part";
        // The match is case sensitive: only the lower-case form is changed.
        QTest::newRow("look-alike in other case kept") << ".NUBILO-1.PART" << ".NUBILO-1.PART";
    }

    void safeFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(DownloadStream::safeFileName(name), safe);
        // Every result fits the 255-byte limit in UTF-8.
        QVERIFY(DownloadStream::safeFileName(name).toUtf8().size() <= 255);
    }

    // Checks the download stream's temporary-file handling: sweeping stale files, removing
    // abandoned ones, permissions, and the final rename.
    void downloadStreamPutsOnlyWholeFilesInPlace()
    {
        QTemporaryDir dir;
        // Left by a crashed earlier process: gone once a download writes into the folder.
        QFile stale(dir.filePath(".nubilo-crashed.part"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        const std::string target = dir.filePath("p.jpg").toStdString();
        {
            // A stream that is opened and written but never finished.
            DownloadStream abandoned(target);
            QVERIFY(abandoned.openTemporary());
            abandoned << "partial";
        }
        // Its destruction leaves nothing: no target and no temporary file. The stale file is gone
        // as well, since a download wrote into the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

        DownloadStream stream(target);
        QVERIFY(stream.openTemporary());
        // The temporary file is hidden by its leading dot.
        QVERIFY(QFileInfo(QString::fromStdString(stream.temporaryPath())).fileName().startsWith('.'));
        stream << "a longer first attempt";
        // Rewinds and writes a shorter text, so the check below shows that only "whole" is kept,
        // not the tail of the longer attempt.
        stream.seekp(0);
        stream << "whole";
        // The target does not exist until finish.
        QVERIFY(!QFileInfo::exists(dir.filePath("p.jpg")));
        QVERIFY(!QFileInfo::exists(stale.fileName()));
        // 0x0077 selects the group and other bits of QFile::Permissions. The temporary file
        // carries none of them.
        QCOMPARE(QFileInfo(QString::fromStdString(stream.temporaryPath())).permissions() & 0x0077, QFile::Permissions());
        QVERIFY(stream.finish());
        // The finished photo is the user's file: 0666 less the umask (0644 here).
        struct stat st;
        QCOMPARE(::stat(dir.filePath("p.jpg").toLocal8Bit().constData(), &st), 0);
        // 0666 masked by the 022 set in initTestCase gives 0644.
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        QFile file(dir.filePath("p.jpg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("whole"));
        // Only the target remains in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        DownloadStream folderGone(dir.filePath("missing/p.jpg").toStdString());
        // A target in a folder that does not exist cannot open its temporary file.
        QVERIFY(!folderGone.openTemporary());
    }

    void controlBarModes_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("cancelled");
        QTest::addColumn<int>("paused");
        QTest::addColumn<int>("mode");
        // Any paused row selects Resume.
        QTest::newRow("one paused") << 10 << 5 << 0 << 0 << 1 << int(ProgressControlWidget::Resume);
        // Everything settled with at least one failure selects Retry.
        QTest::newRow("9 done, 1 failed") << 10 << 9 << 1 << 0 << 0 << int(ProgressControlWidget::Retry);
        QTest::newRow("8 done, 2 cancelled") << 10 << 8 << 0 << 2 << 0 << int(ProgressControlWidget::Done);
        QTest::newRow("5 waiting") << 10 << 5 << 0 << 0 << 0 << int(ProgressControlWidget::Pause);
        // Rows that are neither done, failed, cancelled nor paused (three here) keep the bar on
        // Pause despite the failures.
        QTest::newRow("failed while some wait") << 10 << 5 << 2 << 0 << 0 << int(ProgressControlWidget::Pause);
        // An empty list shows only the complete button.
        QTest::newRow("empty") << 0 << 0 << 0 << 0 << 0 << int(ProgressControlWidget::Done);
    }

    // Feeds each set of counts to a standalone control bar and checks the mode, which buttons are
    // visible, and the signal the action button emits.
    void controlBarModes()
    {
        QFETCH(int, total);
        QFETCH(int, done);
        QFETCH(int, failed);
        QFETCH(int, cancelled);
        QFETCH(int, paused);
        QFETCH(int, mode);
        ProgressControlWidget bar;
        QSignalSpy paused_(&bar, &ProgressControlWidget::paused);
        QSignalSpy resumed(&bar, &ProgressControlWidget::resumed);
        QSignalSpy retried(&bar, &ProgressControlWidget::retried);
        TaskStat stat;
        stat.total = total;
        stat.done = done;
        stat.failed = failed;
        stat.cancelled = cancelled;
        stat.paused = paused;
        bar.onTaskStatusChanged(stat);
        QCOMPARE(int(bar.actionMode()), mode);
        auto *buttons = bar.findChild<QWidget *>(QStringLiteral("buttons"));
        auto *complete = bar.findChild<QPushButton *>(QStringLiteral("completeButton"));
        // Done shows the complete button in place of the button group.
        QCOMPARE(complete->isVisibleTo(&bar), mode == ProgressControlWidget::Done);
        QCOMPARE(buttons->isVisibleTo(&bar), mode != ProgressControlWidget::Done);
        if (mode != ProgressControlWidget::Done) {
            auto pushes = buttons->findChildren<QPushButton *>();
            QVERIFY(pushes.size() >= 2);
            QPushButton *right = nullptr;
            // The rightmost push button carries the mode's action.
            for (QPushButton *b : pushes)
                if (!right || b->x() > right->x())
                    right = b;
            right->click();
            // Only the mode's own signal fires, exactly once.
            QCOMPARE(paused_.count(), mode == ProgressControlWidget::Pause ? 1 : 0);
            QCOMPARE(resumed.count(), mode == ProgressControlWidget::Resume ? 1 : 0);
            QCOMPARE(retried.count(), mode == ProgressControlWidget::Retry ? 1 : 0);
        }
    }

    // Checks that cancelling needs a confirmed message box: declining sends nothing, accepting
    // sends one canceled signal.
    void cancelAsksFirst()
    {
        DialogWatcher watcher;
        ProgressControlWidget bar;
        QSignalSpy canceled(&bar, &ProgressControlWidget::canceled);
        auto *buttons = bar.findChild<QWidget *>(QStringLiteral("buttons"));
        // The leftmost button is the cancel button.
        QPushButton *left = nullptr;
        for (QPushButton *b : buttons->findChildren<QPushButton *>())
            if (!left || b->x() < left->x())
                left = b;
        // Declines the confirmation box, so no canceled signal is sent.
        watcher.acceptMessages = false;
        left->click();
        QCOMPARE(canceled.count(), 0);
        watcher.acceptMessages = true;
        left->click();
        QCOMPARE(canceled.count(), 1);
        // The confirmation asks whether to cancel all unfinished tasks.
        QCOMPARE(watcher.messages.last(), QStringLiteral("取消所有未完成的任务吗？"));
    }

    void statusTextInEachLanguage_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US") << "Nubilo_en_US" << "Paused";
        QTest::newRow("zh_TW") << "Nubilo_zh_TW" << QStringLiteral("已暫停");
    }

    // Checks the paused status text under each installed translation.
    void statusTextInEachLanguage()
    {
        QFETCH(QString, catalogue);
        QFETCH(QString, text);
        QTranslator translator;
        QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
        QCoreApplication::installTranslator(&translator);
        QTemporaryDir dir;
        ProgressWindow window;
        window.batchRequestDownload(downloads(dir.path(), 1));
        syncItemStates(window.model()->item(0), State::Paused, 0);
        const QString shown = TaskListViewDelegate::statusText(window.model()->index(0, 0));
        // The translator is removed before the comparison. A failing QCOMPARE returns from the
        // slot, and the translator would otherwise stay installed for later tests.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, text);
    }

    void longNameEndsBeforeTheStatusAndShowsWholeAsTooltip_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<int>("width");
        // en_US gets a wider row, 340 pixels instead of 258.
        QTest::newRow("source texts") << QString() << 258;
        QTest::newRow("zh_TW") << "Nubilo_zh_TW" << 258;
        QTest::newRow("en_US") << "Nubilo_en_US" << 340;
    }

    // Paints a row with a long name and checks that the name never inks the status area but is
    // drawn before it, then that hovering shows the whole name.
    void longNameEndsBeforeTheStatusAndShowsWholeAsTooltip()
    {
        QFETCH(QString, catalogue);
        QFETCH(int, width);
        QTranslator translator;
        if (!catalogue.isEmpty()) {
            QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
            QCoreApplication::installTranslator(&translator);
        }
        // A source gone before its hand-over: the row reads "photo no longer exists".
        QTemporaryDir dir;
        ProgressWindow window;
        // The name contains markup characters, "<b>" and "&", which must reach the tooltip as
        // plain text.
        const QString name = QStringLiteral("zz_another_<b>lake & shore at dawn, seen from the north");
        window.batchRequestUpload({UploadTask(7, dir.filePath(name + ".jpg"))});
        QStandardItem *item = window.model()->item(0);
        QCOMPARE(stateOf(item), int(State::ImageNotExist));
        // The row's text is the file name without its suffix, otherwise unchanged.
        QCOMPARE(item->text(), name);

        TaskListViewDelegate delegate;
        QStyleOptionViewItem option;
        // 61 pixels high, the delegate's row height.
        option.rect = QRect(0, 0, width, 61);
        option.font = QFont();
        const QModelIndex index = window.model()->index(0, 0);
        const auto paintRow = [&] {
            QImage image(width, 61, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
            return image;
        };
        // Painting the row with and without the name isolates the name: any pixel that differs
        // belongs to it.
        const QImage withName = paintRow();
        item->setText(QString());
        const QImage withoutName = paintRow();
        item->setText(name);
        QImage probe(1, 1, QImage::Format_ARGB32);
        QPainter measure(&probe);
        measure.setFont(option.font);
        const QFontMetrics metrics = measure.fontMetrics();
        // The status is taken to end 8 pixels from the right edge and to be one font line high
        // from the top. statusRect is that area.
        const int statusWidth = metrics.horizontalAdvance(TaskListViewDelegate::statusText(index));
        const QRect statusRect(width - 8 - statusWidth, 0, statusWidth, metrics.height());
        measure.end();
        QCoreApplication::removeTranslator(&translator);

        // The name leaves no pixel where the status text stands, but is drawn.
        int nameInStatus = 0, nameBefore = 0;
        // From x = 71, right of the icon column, across the status text's line.
        for (int y = 0; y <= statusRect.bottom(); ++y)
            for (int x = 71; x < width; ++x)
                if (withName.pixel(x, y) != withoutName.pixel(x, y))
                    ++(x >= statusRect.left() ? nameInStatus : nameBefore);
        QCOMPARE(nameInStatus, 0);
        QVERIFY(nameBefore > 0);

        // Hovering the row shows the whole name, as written.
        window.resize(width + 60, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *view = window.findChild<QListView *>();
        const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
        // A ToolTip help event at the row's centre, sent straight to the viewport, asks for the
        // row's tooltip the way hovering does.
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // The tooltip is plainToolTip of the name. Parsed as HTML, it gives back the exact name,
        // markup characters included.
        QCOMPARE(QToolTip::text(), plainToolTip(name));
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), name);
        QToolTip::hideText();
    }

    // A name holding direction controls is drawn, and shown as tooltip, in the
    // order it is stored, each control as a visible placeholder: exactly as
    // the name with U+FFFD in its place.
    void directionControlsInANameAreShownAsPlaceholders_data()
    {
        QTest::addColumn<QChar>("control");
        QTest::newRow("right-to-left override") << QChar(0x202E);
        QTest::newRow("right-to-left embedding") << QChar(0x202B);
        QTest::newRow("right-to-left isolate") << QChar(0x2067);
        QTest::newRow("first-strong isolate") << QChar(0x2068);
        QTest::newRow("right-to-left mark") << QChar(0x200F);
        QTest::newRow("Arabic letter mark") << QChar(0x061C);
    }

    // Checks that each direction control in a name is drawn and shown in the tooltip as U+FFFD, in
    // stored order.
    void directionControlsInANameAreShownAsPlaceholders()
    {
        QFETCH(QChar, control);
        QTemporaryDir dir;
        ProgressWindow window;
        // A name with the control between two plain parts.
        const QString name = QStringLiteral("holiday") + control + QStringLiteral("gpj.exe");
        window.batchRequestUpload({UploadTask(7, dir.filePath(name + ".jpg"))});
        QStandardItem *item = window.model()->item(0);
        QCOMPARE(item->text(), name); // the row keeps the name as it is
        QString shown = name;
        // The expected form: the same name with the control replaced by U+FFFD.
        shown.replace(control, QChar(0xFFFD));

        // Wide enough for the whole name beside the status text.
        TaskListViewDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 400, 61);
        option.font = QFont();
        const auto paintRow = [&] {
            QImage image(400, 61, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, item->index());
            return image;
        };
        const QImage drawn = paintRow();
        item->setText(shown);
        const QImage expected = paintRow();
        item->setText(name);
        // Identical images mean the name was drawn with the placeholder in stored order.
        QVERIFY(drawn == expected);

        QTextDocument tip;
        tip.setHtml(item->data(Qt::ToolTipRole).toString());
        // The tooltip's plain text is the placeholder form, not the raw name.
        QCOMPARE(tip.toPlainText(), shown);
    }

    // The name and the status text stand on one baseline in every interface
    // language, though a Chinese status is drawn with another font than a
    // Latin name. Each text's baseline is found from its ink: its lowest inked
    // row in the row, less how far its ink reaches below the baseline when
    // drawn alone on a known one.
    void nameAndStatusShareABaseline_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::newRow("zh_CN") << QString();
        QTest::newRow("zh_TW") << "Nubilo_zh_TW";
        QTest::newRow("en_US") << "Nubilo_en_US";
    }

    // Paints one paused row and compares the baselines of the name and the status text, found from
    // their ink.
    void nameAndStatusShareABaseline()
    {
        QFETCH(QString, catalogue);
        QTranslator translator;
        if (!catalogue.isEmpty()) {
            QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
            QCoreApplication::installTranslator(&translator);
        }
        const auto untranslate = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        QStandardItemModel model;
        // A bare model row with only a Latin name and the paused state, so a translated status
        // stands beside it.
        auto *item = new QStandardItem(QStringLiteral("HOLIDAY"));
        model.appendRow(item);
        item->setData(int(State::Paused), TaskStateRole);
        const QModelIndex index = model.index(0, 0);
        const QString status = TaskListViewDelegate::statusText(index);

        TaskListViewDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 258, 61);
        option.font = QFont();
        QImage row(258, 61, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        delegate.paint(&painter, option, index);
        painter.end();

        // The lowest row of ink in columns [left, right) above the progress bar.
        const auto inkBottom = [](const QImage &image, int left, int right, int height) {
            int bottom = -1;
            for (int y = 0; y < height; ++y)
                for (int x = left; x < right; ++x)
                    if (qGray(image.pixel(x, y)) < 200)
                        bottom = y;
            return bottom;
        };
        // Draws the text alone with its baseline at y = 40. Its lowest ink minus 40 is how far the
        // ink reaches below the baseline: 0 for text without descenders.
        const auto belowBaseline = [&](const QString &text) {
            QImage alone(300, 80, QImage::Format_ARGB32);
            alone.fill(Qt::white);
            QPainter p(&alone);
            p.setFont(option.font);
            p.setPen(Qt::black);
            p.drawText(QPoint(0, 40), text);
            p.end();
            return inkBottom(alone, 0, 300, 80) - 40;
        };
        const QFontMetrics metrics(option.font, &row);
        // The status's left edge, taking the status to end 8 pixels from the right.
        const int statusLeft = 258 - 8 - metrics.horizontalAdvance(status);
        // Scanning only one line plus 4 pixels keeps the progress bar below out of the ink search.
        const int textHeight = metrics.height() + 4;
        // The name's columns stop 4 pixels short of the status. Subtracting each text's own
        // descent gives the baseline both must share.
        const int nameBaseline = inkBottom(row, 71, statusLeft - 4, textHeight) - belowBaseline(item->text());
        const int statusBaseline = inkBottom(row, statusLeft, 258, textHeight) - belowBaseline(status);
        QCOMPARE(statusBaseline, nameBaseline);
    }

    // Checks the delegate's size hint, its status texts for known and unknown data, the direction
    // badge, and the red failed texts.
    void delegateStatusTextsAndIcons()
    {
        TaskListViewDelegate delegate;
        QStandardItemModel model;
        auto *item = new QStandardItem(QStringLiteral("x"));
        model.appendRow(item);
        const QModelIndex index = model.index(0, 0);
        // The size hint ignores the option: 258 by 61.
        QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), index), QSize(258, 61));
        // Unreadable data: upload badge, "waiting for download".
        QCOMPARE(TaskListViewDelegate::statusText(index), QStringLiteral("等待下载"));
        // 6 is the flag value that gives the upload text and badge; 10 gives the download ones.
        item->setData(6, TaskFlagsRole);
        QCOMPARE(TaskListViewDelegate::statusText(index), QStringLiteral("等待上传"));
        // 12 matches no state and reads as failed.
        item->setData(12, TaskStateRole);
        QCOMPARE(TaskListViewDelegate::statusText(index), QStringLiteral("已失败"));
        item->setData(int(State::Completed), TaskStateRole);
        QCOMPARE(TaskListViewDelegate::statusText(index), QStringLiteral("已完成"));

        // The badge sits at (41, 41) and differs by direction.
        item->setData(10, TaskFlagsRole);
        // taskIcon gives a pixmap; toImage makes its pixels comparable.
        const QImage download = TaskListViewDelegate::taskIcon(index).toImage();
        item->setData(6, TaskFlagsRole);
        const QImage upload = TaskListViewDelegate::taskIcon(index).toImage();
        QCOMPARE(download.size(), QSize(60, 60));
        // The badge area has ink at (55, 55), while (40, 58), left of it, is transparent.
        QVERIFY(qAlpha(download.pixel(55, 55)) > 0);
        QVERIFY(qAlpha(download.pixel(40, 58)) == 0);
        // Direction changes the drawn badge.
        QVERIFY(download != upload);

        // A failed row paints its texts in red, an album-full row in grey.
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 258, 61);
        option.font = QFont();
        auto paintedReds = [&](int state) {
            item->setData(state, TaskStateRole);
            QImage image(258, 61, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
            painter.end();
            int reds = 0;
            // Counts strongly red pixels in the top 20 rows between x = 71 and 250, where the
            // texts are drawn.
            for (int y = 0; y < 20; ++y)
                for (int x = 71; x < 250; ++x)
                    reds += qRed(image.pixel(x, y)) > 150 && qGreen(image.pixel(x, y)) < 100;
            return reds;
        };
        QVERIFY(paintedReds(State::Failed) > 0);
        QCOMPARE(paintedReds(State::AlbumFull), 0);
    }
};

// QTEST_MAIN creates the application object and runs every private slot of TransferListTest as a
// test.
QTEST_MAIN(TransferListTest)
#include "tst_transferlist.moc"
