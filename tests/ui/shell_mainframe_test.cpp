// The main window: its page table and navigation, the upload size limits, the
// hand-over after sign-in, the language choice with its restart, the style-sheet
// override, and the About page in each language.

#include "shellhelpers.h"

#include "libvaelstor/qlgallery.h"
#include "libvaelstor/qlpassport.h"
#include "mainframe.h"
#include "utils/appscoped.h"
#include "utils/desktopopener.h"
#include "widgets/aboutwindow.h"
#include "widgets/downloadwindow.h"
#include "widgets/mainwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/textviewerwindow.h"
#include "widgets/updaterdialog.h"
#include "widgets/uploadwindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {

// Catches every web page or file the program asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to record, in arrival order; init empties it before each test, so a
    // comparison only sees what that one test opened.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by the name "record" given in initTestCase, so renaming it
    // silently stops the interception.
    void record(const QUrl &url) { urls.append(url); }
};

// Removes and deletes every QTranslator parented to the application object, so the next MainFrame
// loads its catalogue onto an application that translates nothing; a translator left from an
// earlier frame would go on translating texts in the language that frame chose.
void dropTranslators()
{
    const auto translators = qApp->findChildren<QTranslator *>();
    for (QTranslator *translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

} // namespace

// Each test builds its own MainFrame through makeFrame, while init and cleanup reset the saved
// settings, the locale variable, the translators, the message handler and the working folder, so
// tests can run in any order.
class MainFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startsOnTheSignInPage();
    void pageTable_data();
    void pageTable();
    void backFromAboutHidesEverythingUnderneath();
    void pagesNavigateThroughTheirSignals();
    void uploadLimits_data();
    void uploadLimits();
    void tooLargeFileIsReportedAndDropsTheSelection();
    void signInHandsOneGalleryToThePages();
    void unauthorisedPageAsksToSignInAgain();
    void localeResolution_data();
    void localeResolution();
    void localeFromEnvironmentIsRemembered();
    void restartKeepsTheLanguageJustChosen();
    void choosingTheSavedLanguageAsksNothing();
    void messagesWithoutAParentShowOverTheMovedWindow();
    void restartArguments_data();
    void restartArguments();
    void styleSheetInWorkingFolderReplacesTheBuiltInOne();
    void aboutPageInEachLanguage_data();
    void aboutPageInEachLanguage();
    void windowIsTitledWithTheProgramsName_data();
    void windowIsTitledWithTheProgramsName();
    void documentFallbacks_data();
    void documentFallbacks();
    void textViewerShowsTheFile();

private:
    // Returns a shown frame the caller owns; every test wraps it in a QScopedPointer.
    MainFrame *makeFrame();
    // Brings a fresh frame to the given page by whatever route that page allows, then checks it
    // arrived.
    void goTo(MainFrame &frame, int page);
    // Fails unless the given page is the only visible one of all pages.
    void verifyOnlyVisible(MainFrame &frame, int page);

    // Holds the program's folders and every file the tests create, for the whole run.
    QTemporaryDir dir;
    // The handler QtTest installed, kept so it can be put back after each frame is built.
    QtMessageHandler testHandler = nullptr;
    UrlRecorder opened;
    // A 1024-byte picture, far under every upload limit, used wherever an acceptable upload is
    // needed.
    QString smallPhoto;
    // Restored after each test because the style-sheet test changes the working folder.
    QString originalFolder;
};

void MainFrameTest::initTestCase()
{
    QVERIFY(dir.isValid());
    isolateProgramFolders(dir);
    // These names decide where QSettings stores its values, and the version becomes the "1.2.2"
    // expected on the About page rows.
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    // Installing null returns QtTest's current handler; reinstalling it at once means these two
    // lines only read it.
    testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
    // Sends every web and file opening to opened.record, so no browser or viewer starts and tests
    // can compare the URLs asked for.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "record");
    smallPhoto = dir.filePath(QStringLiteral("small.jpg"));
    QFile photo(smallPhoto);
    // Resizing an empty file gives it its size without writing data; the && stops at a failed
    // open.
    QVERIFY(photo.open(QIODevice::WriteOnly) && photo.resize(1024));
    originalFolder = QDir::currentPath();
}

void MainFrameTest::init()
{
    // Drops any saved language, so a test starts from the environment variable and the system
    // locale only.
    QSettings().clear();
    opened.urls.clear();
    qputenv("locale", "zh_CN"); // the source texts, unless a test chooses otherwise
}

void MainFrameTest::cleanup()
{
    // Put back in case a frame built during the test replaced it.
    qInstallMessageHandler(testHandler);
    dropTranslators();
    qunsetenv("locale");
    // A test that fails midway could otherwise leave the next test in the wrong folder.
    QDir::setCurrent(originalFolder);
}

void MainFrameTest::cleanupTestCase()
{
    // Removes the handlers before the recorder goes away with the test object, so nothing can
    // still call into it.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // The installer marker lives in this test's folder, which goes before the
    // application object does.
    AppScoped<QLockFile>::release();
}

// The frame is shown at once because isVisible on its pages is only true once the frame itself is
// visible.
MainFrame *MainFrameTest::makeFrame()
{
    auto *frame = new MainFrame;
    // Reinstalled right after construction so warnings and failures while the frame lives still
    // reach QtTest's log.
    qInstallMessageHandler(testHandler);
    frame->show();
    return frame;
}

// Main is where a frame starts, Download has its own entry, and Upload is only reached by
// accepting files, here the small photo; the rest go through switchPage. A failed check here only
// leaves this helper, not the calling test.
void MainFrameTest::goTo(MainFrame &frame, int page)
{
    switch (page) {
    case MainFrame::Main:
        break;
    case MainFrame::Download:
        frame.showDownloadWindow();
        break;
    case MainFrame::Upload:
        QVERIFY(frame.takeUploadFiles({smallPhoto}));
        break;
    default:
        frame.switchPage(page);
    }
    QCOMPARE(frame.page(), page);
}

// Walks Main through About inclusive, so it relies on the page values being consecutive from Main
// to About; the message names the page number that failed.
void MainFrameTest::verifyOnlyVisible(MainFrame &frame, int page)
{
    for (int p = MainFrame::Main; p <= MainFrame::About; ++p)
        QVERIFY2(frame.pageWidget(p)->isVisible() == (p == page), qPrintable(QStringLiteral("page %1").arg(p)));
}

// The frame opens at a fixed 333 by 593 that matches its size hint, frameless and translucent,
// showing only the sign-in page and holding no gallery before anyone signs in.
void MainFrameTest::startsOnTheSignInPage()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    QCOMPARE(frame->page(), int(MainFrame::Main));
    QCOMPARE(frame->size(), QSize(333, 593));
    QCOMPARE(frame->sizeHint(), QSize(333, 593));
    QVERIFY(frame->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(frame->testAttribute(Qt::WA_TranslucentBackground));
    verifyOnlyVisible(*frame, MainFrame::Main);
    QVERIFY(qobject_cast<MainWidget *>(frame->pageWidget(MainFrame::Main)));
    QVERIFY(qobject_cast<AboutWindow *>(frame->pageWidget(MainFrame::About)));
    QVERIFY(!frame->sharedGallery());
}

// Each row starts on one page, asks for another and names the page that results; a request the
// table does not list leaves the page as it was, for example Download to Upload stays on Download,
// and the unknown value 7 stays on Main.
void MainFrameTest::pageTable_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("result");

    const int M = MainFrame::Main, D = MainFrame::Download, U = MainFrame::Upload, T = MainFrame::Transfers,
              A = MainFrame::About;
    QTest::newRow("main to download") << M << D << D;
    QTest::newRow("main to transfers") << M << T << T;
    QTest::newRow("main to about") << M << A << A;
    QTest::newRow("main to main") << M << M << M;
    QTest::newRow("main to an unknown page") << M << 7 << M;
    // Download and Upload get the same four rows, named after the page they start from.
    for (int from : {D, U}) {
        const QByteArray name = from == D ? "download" : "upload";
        QTest::newRow(name + " to main") << from << M << M;
        QTest::newRow(name + " to transfers") << from << T << T;
        QTest::newRow(name + " to about") << from << A << A;
        QTest::newRow(name + " to itself") << from << from << from;
    }
    QTest::newRow("download to upload is not listed") << D << U << D;
    QTest::newRow("upload to download is not listed") << U << D << U;
    QTest::newRow("transfers to main") << T << M << M;
    QTest::newRow("transfers to about") << T << A << A;
    QTest::newRow("transfers to download is not listed") << T << D << T;
    QTest::newRow("transfers to upload is not listed") << T << U << T;
    QTest::newRow("about to main") << A << M << M;
    QTest::newRow("about to transfers") << A << T << T;
    QTest::newRow("about to download is not listed") << A << D << A;
    QTest::newRow("about to upload is not listed") << A << U << A;
    QTest::newRow("about to itself") << A << A << A;
}

// Visibility is checked both before and after the switch, so a page left showing by goTo is caught
// separately from one left by switchPage.
void MainFrameTest::pageTable()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, result);

    QScopedPointer<MainFrame> frame(makeFrame());
    goTo(*frame, from);
    verifyOnlyVisible(*frame, from);
    frame->switchPage(to);
    QCOMPARE(frame->page(), result);
    verifyOnlyVisible(*frame, result);
}

// Upload and Transfers are shown by hand behind the About page; returning to Main must hide every
// page, not only the one it left.
void MainFrameTest::backFromAboutHidesEverythingUnderneath()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    goTo(*frame, MainFrame::Download);
    frame->switchPage(MainFrame::About);
    // Something left visible under the About page...
    frame->pageWidget(MainFrame::Upload)->show();
    frame->pageWidget(MainFrame::Transfers)->show();
    frame->switchPage(MainFrame::Main);
    // ...is hidden by the way back.
    verifyOnlyVisible(*frame, MainFrame::Main);
}

// Drives each page through the signals it emits and follows the frame's page after each one.
void MainFrameTest::pagesNavigateThroughTheirSignals()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    auto *mainWidget = qobject_cast<MainWidget *>(frame->pageWidget(MainFrame::Main));
    auto *download = qobject_cast<DownloadWindow *>(frame->pageWidget(MainFrame::Download));
    auto *upload = qobject_cast<UploadWindow *>(frame->pageWidget(MainFrame::Upload));
    auto *transfers = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    auto *about = qobject_cast<AboutWindow *>(frame->pageWidget(MainFrame::About));

    emit mainWidget->downloadClicked();
    QCOMPARE(frame->page(), int(MainFrame::Download));
    // While a download is being started the page is disabled; once the queue exists the frame
    // moves to Transfers and enables the page again.
    emit download->downloadStarted();
    QVERIFY(!download->isEnabled());
    emit download->newDownloadQueueCreated();
    QCOMPARE(frame->page(), int(MainFrame::Transfers));
    QVERIFY(download->isEnabled());
    emit transfers->backClicked();
    QCOMPARE(frame->page(), int(MainFrame::Main));

    // Accepting files puts them into the upload page's selection as well as moving to it.
    QVERIFY(frame->takeUploadFiles({smallPhoto}));
    QCOMPARE(upload->selectedPhotos(), QStringList{smallPhoto});
    emit upload->uploadStarted();
    QVERIFY(!upload->isEnabled());
    emit upload->newUploadQueueCreated();
    QVERIFY(upload->isEnabled());
    QCOMPARE(frame->page(), int(MainFrame::Transfers));

    frame->switchPage(MainFrame::About);
    emit about->backClicked();
    QCOMPARE(frame->page(), int(MainFrame::Main));
    // From the sign-in page the detail signal leads straight to the transfer list.
    emit mainWidget->detailClicked();
    QCOMPARE(frame->page(), int(MainFrame::Transfers));

    // Both pages share TitledWindow as a base, which lets one loop check that each one's back
    // signal returns to Main.
    for (TitledWindow *page : {static_cast<TitledWindow *>(download), static_cast<TitledWindow *>(upload)}) {
        frame->switchPage(MainFrame::Main);
        if (page == download)
            frame->showDownloadWindow();
        else
            QVERIFY(frame->takeUploadFiles({smallPhoto}));
        emit page->backClicked();
        QCOMPARE(frame->page(), int(MainFrame::Main));
    }

    // The web site button of the About page opens the service site.
    emit about->openWebsite();
    // The recorder shows the exact address the site button asked the desktop to open.
    QCOMPARE(opened.urls, QList<QUrl>{QUrl(QStringLiteral("http://www.vaelstor.example"))});
    // A cancel in the transfer list stops the download page asking for more.
    QSignalSpy cancelled(transfers, &ProgressWindow::futureTasksCanceled);
    // The spy counts emissions, so exactly one signal per cancelAll is required.
    transfers->cancelAll();
    QCOMPARE(cancelled.count(), 1);
}

// Pictures are refused from 52428800 bytes (50 MiB) and videos from 4294967295 bytes (4 GiB less
// one), while 4294967294 is still accepted; an unknown extension gets the picture limit, and an
// empty rejection means the files pass.
void MainFrameTest::uploadLimits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("rejection");

    const QString picture = QStringLiteral("上传的图片文件单个不能超过50MB");
    const QString video = QStringLiteral("上传的视频文件单个不能超过4GB");
    QTest::newRow("picture one byte below 50 MiB") << "a.jpg" << qint64(52428799) << QString();
    QTest::newRow("picture of 50 MiB") << "b.jpg" << qint64(52428800) << picture;
    QTest::newRow("video two bytes below 4 GiB") << "c.mp4" << qint64(4294967294LL) << QString();
    QTest::newRow("video one byte below 4 GiB") << "d.mov" << qint64(4294967295LL) << video;
    QTest::newRow("video above the picture limit") << "e.mp4" << qint64(60000000) << QString();
    QTest::newRow("unknown kind held to the picture limit") << "f.unknownkind" << qint64(52428800) << picture;
}

void MainFrameTest::uploadLimits()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, rejection);

    // Sparse files: their size is real, their blocks are not.
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
    file.close();
    // Checked without building a frame: the message depends on the paths alone.
    QCOMPARE(MainFrame::uploadRejection({smallPhoto, path}), rejection);
    // Deleted at once so the next row can create its own file.
    QFile::remove(path);
}

// The video comes before the picture in the list, and only the video's message appears, so the
// check stops at the first file over its limit in list order.
void MainFrameTest::tooLargeFileIsReportedAndDropsTheSelection()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    const QString bigPicture = dir.filePath(QStringLiteral("big.png"));
    const QString bigVideo = dir.filePath(QStringLiteral("big.mp4"));
    // Both files are sparse, like those in uploadLimits, and sit exactly at their refusal sizes.
    for (const auto &[path, size] : {std::make_pair(bigPicture, qint64(52428800)),
                                     std::make_pair(bigVideo, qint64(4294967295LL))}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    }

    // The answerer records each dialog's text and whether it had a single button, and answers
    // true.
    DialogAnswerer answerer(true);
    QVERIFY(!frame->takeUploadFiles({smallPhoto, bigVideo, bigPicture}));
    // Only the first file over its limit is reported, with one button.
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("上传的视频文件单个不能超过4GB")});
    QCOMPARE(answerer.singleButton, QList<bool>{true});
    QCOMPARE(frame->page(), int(MainFrame::Main));
    // A refused batch leaves the frame on Main with an empty upload selection, not just the
    // acceptable files.
    QVERIFY(qobject_cast<UploadWindow *>(frame->pageWidget(MainFrame::Upload))->selectedPhotos().isEmpty());
    verifyOnlyVisible(*frame, MainFrame::Main);
    QFile::remove(bigPicture);
    QFile::remove(bigVideo);
}

// Sign-in keeps the passport it is given and makes a gallery only when none exists yet, so a
// second sign-in replaces the passport but leaves the same gallery pointer.
void MainFrameTest::signInHandsOneGalleryToThePages()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    auto *mainWidget = qobject_cast<MainWidget *>(frame->pageWidget(MainFrame::Main));
    QSharedPointer<Vaelstor::QLPassport> passport(new Vaelstor::QLPassport);

    emit mainWidget->logined(passport);
    QCOMPARE(frame->sharedPassport(), passport);
    const QSharedPointer<Vaelstor::QLGallery> gallery = frame->sharedGallery();
    QVERIFY(gallery);
    QCOMPARE(frame->page(), int(MainFrame::Main)); // the page itself does not change

    // A second sign-in keeps the gallery that exists.
    QSharedPointer<Vaelstor::QLPassport> again(new Vaelstor::QLPassport);
    emit mainWidget->logined(again);
    QCOMPARE(frame->sharedPassport(), again);
    QCOMPARE(frame->sharedGallery(), gallery);
}

// An unauthed signal from a page signs the user out on the sign-out timer's next tick.
void MainFrameTest::unauthorisedPageAsksToSignInAgain()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    // An interval of 1 lets that tick come well within QTRY_COMPARE's default wait.
    frame->setLogoutPollInterval(1);
    auto *mainWidget = qobject_cast<MainWidget *>(frame->pageWidget(MainFrame::Main));
    emit mainWidget->logined(QSharedPointer<Vaelstor::QLPassport>(new Vaelstor::QLPassport));
    frame->showDownloadWindow();

    // Answers false to show that the sign-out does not depend on the answer.
    DialogAnswerer answerer(false);
    emit qobject_cast<DownloadWindow *>(frame->pageWidget(MainFrame::Download))->unauthed();
    // The pages' album lists fail for this session-less passport and say so in
    // boxes of their own; only the sign-out's box matters here.
    for (int i = answerer.texts.size() - 1; i >= 0; --i)
        if (answerer.texts[i].startsWith(QStringLiteral("无法获取相册数据"))) {
            answerer.texts.removeAt(i);
            answerer.singleButton.removeAt(i);
        }
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("您的账号可能需要重新登录")});
    QCOMPARE(answerer.singleButton, QList<bool>{true});
    // Signed out whatever the answer, on the sign-out timer's first tick: back on
    // the sign-in page without a gallery.
    QTRY_COMPARE(frame->page(), int(MainFrame::Main));
    QVERIFY(!frame->sharedGallery());
}

// An environment value beats a saved one, which beats the system locale; zh_HK becomes zh_TW from
// any source, a system that is not Chinese gives en_US, and an environment value is otherwise
// taken as it is, matched case-sensitively, so zh_hk stays.
void MainFrameTest::localeResolution_data()
{
    QTest::addColumn<QString>("environment"); // null: not set
    QTest::addColumn<QString>("saved");       // null: not saved
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("result");

    QTest::newRow("German system") << QString() << QString() << "de_DE" << "en_US";
    QTest::newRow("mainland Chinese system") << QString() << QString() << "zh_CN" << "zh_CN";
    QTest::newRow("Hong Kong system") << QString() << QString() << "zh_HK" << "zh_TW";
    QTest::newRow("Taiwan system") << QString() << QString() << "zh_TW" << "zh_TW";
    QTest::newRow("saved beats system") << QString() << "zh_TW" << "de_DE" << "zh_TW";
    QTest::newRow("saved Hong Kong") << QString() << "zh_HK" << "zh_CN" << "zh_TW";
    QTest::newRow("environment beats saved") << "en_US" << "zh_TW" << "zh_CN" << "en_US";
    QTest::newRow("environment Hong Kong") << "zh_HK" << QString() << "de_DE" << "zh_TW";
    QTest::newRow("environment taken unchecked") << "fr_FR" << QString() << "zh_CN" << "fr_FR";
    QTest::newRow("zh_hk is not zh_HK") << "zh_hk" << QString() << "zh_CN" << "zh_hk";
}

void MainFrameTest::localeResolution()
{
    QFETCH(QString, environment);
    QFETCH(QString, saved);
    QFETCH(QString, system);
    QFETCH(QString, result);
    // A null QString in the table becomes an empty optional, meaning the source is absent.
    const auto given = [](const QString &value) {
        return value.isNull() ? std::optional<QString>() : std::optional<QString>(value);
    };
    QCOMPARE(MainFrame::resolveLocale(given(environment), given(saved), QLocale(system)), result);
}

// zh_HK from the environment resolves to zh_TW, which is saved and set as the default QLocale; a
// later frame without the variable reads it back from the settings.
void MainFrameTest::localeFromEnvironmentIsRemembered()
{
    qputenv("locale", "zh_HK");
    {
        QScopedPointer<MainFrame> frame(makeFrame());
        QCOMPARE(frame->savedLocale(), QStringLiteral("zh_TW"));
        QCOMPARE(QLocale().name(), QStringLiteral("zh_TW"));
    }
    // The second frame must load its own translator rather than reuse the first frame's.
    dropTranslators();
    qunsetenv("locale");
    QScopedPointer<MainFrame> later(makeFrame());
    QCOMPARE(later->getLocaleString(), QStringLiteral("zh_TW"));
    QCOMPARE(QSettings().value(QStringLiteral("locale")).toString(), QStringLiteral("zh_TW"));
}

// Picking a language saves it even when the restart is put off, so the next start must not let the
// old command-line choice override it.
void MainFrameTest::restartKeepsTheLanguageJustChosen()
{
    // Started with a language on the command line...
    qputenv("locale", "zh_TW");
    QScopedPointer<MainFrame> frame(makeFrame());
    QCOMPARE(frame->savedLocale(), QStringLiteral("zh_TW"));
    {
        // ...the user picks English and answers the restart question with "later".
        DialogAnswerer answerer(false);
        frame->changeLanguage(QStringLiteral("en_US"));
        // One question with two buttons: restart now or later.
        QCOMPARE(answerer.texts.size(), 1);
        QCOMPARE(answerer.singleButton, QList<bool>{false});
    }
    QCOMPARE(frame->savedLocale(), QStringLiteral("en_US"));
    // The frame is destroyed before the next one is built, as in a real restart.
    frame.reset();
    dropTranslators();

    // The restarted program gets neither the option nor the variable back...
    const QStringList arguments = MainFrame::restartArguments(
        {QStringLiteral("nubilo"), QStringLiteral("--locale"), QStringLiteral("zh_TW"), QStringLiteral("--debug")});
    QCOMPARE(arguments, (QStringList{QStringLiteral("--debug"), QStringLiteral("--replace")}));
    // The variable was set at the top of this test, so its removal below shows restartEnvironment
    // at work.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QVERIFY(environment.contains(QStringLiteral("locale")));
    environment = MainFrame::restartEnvironment(environment);
    QVERIFY(!environment.contains(QStringLiteral("locale")));

    // ...so it comes up in the language just chosen.
    qunsetenv("locale");
    // With no variable, the saved en_US wins, and the About title proves the English catalogue was
    // loaded.
    QScopedPointer<MainFrame> restarted(makeFrame());
    QCOMPARE(restarted->getLocaleString(), QStringLiteral("en_US"));
    QCOMPARE(qobject_cast<TitledWindow *>(restarted->pageWidget(MainFrame::About))->title(),
             QStringLiteral("About"));
}

// Choosing the language already saved needs no restart, so no dialog may appear.
void MainFrameTest::choosingTheSavedLanguageAsksNothing()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    DialogAnswerer answerer(false);
    frame->changeLanguage(frame->savedLocale());
    QVERIFY(answerer.texts.isEmpty());
}

// The restart question and the update check's messages have no parent: they
// show centred over the main window after it was moved, not on the screen's
// middle, where they would overhang it.
void MainFrameTest::messagesWithoutAParentShowOverTheMovedWindow()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    QVERIFY(QTest::qWaitForWindowExposed(frame.data()));
    // A spot near the top-left corner keeps the window centre apart from the screen centre; QTRY
    // waits because a window manager may apply the move later.
    frame->move(20, 4);
    QTRY_COMPARE(frame->pos(), QPoint(20, 4));
    const QPoint centre = frame->geometry().center();
    // One pixel of slack on each axis absorbs the rounding when centring odd sizes.
    const auto over = [&](const QRect &shown) {
        return qAbs(shown.center().x() - centre.x()) <= 1 && qAbs(shown.center().y() - centre.y()) <= 1;
    };

    QRect question;
    QString title;
    {
        // Geometry and title are read while the question is on screen, before pressing its second
        // button closes it.
        DialogAnswerer answerer(DialogAnswerer::Answer([&](FramelessDialog *dialog) {
            question = dialog->geometry();
            title = dialog->windowTitle();
            DialogAnswerer::press(dialog, false);
        }));
        frame->changeLanguage(QStringLiteral("en_US"));
        QCOMPARE(answerer.texts.size(), 1);
    }
    QVERIFY2(over(question), qPrintable(QStringLiteral("restart question at %1,%2 %3x%4, window centre %5,%6")
                                            .arg(question.x()).arg(question.y()).arg(question.width())
                                            .arg(question.height()).arg(centre.x()).arg(centre.y())));
    QCOMPARE(title, QStringLiteral("切换界面语言"));

    // Built without a parent, like the real update messages, so it must place itself over the main
    // window on its own.
    UpdaterDialog updater;
    updater.setState(UpdaterDialog::UpToDate);
    updater.setText(QStringLiteral("已经是最新版本，无需更新。"));
    updater.show();
    QVERIFY(QTest::qWaitForWindowExposed(&updater));
    QVERIFY2(over(updater.geometry()), qPrintable(QStringLiteral("update message at %1,%2, window centre %3,%4")
                                                      .arg(updater.x()).arg(updater.y())
                                                      .arg(centre.x()).arg(centre.y())));
}

// --replace is added only when absent and otherwise kept where it stood; --locale=value is dropped
// as one argument, --locale with a separate value drops both, and every other argument is passed
// unchanged, spaces and semicolons included.
void MainFrameTest::restartArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain start") << QStringList{"nubilo"} << QStringList{"--replace"};
    QTest::newRow("started with replace: once, not twice")
        << QStringList{"nubilo", "--replace", "--noupdate"} << QStringList{"--replace", "--noupdate"};
    QTest::newRow("locale with its value") << QStringList{"nubilo", "--debug", "--locale", "en_US", "--proxy"}
                                           << QStringList{"--debug", "--proxy", "--replace"};
    QTest::newRow("locale written with =") << QStringList{"nubilo", "--locale=en_US", "--first"}
                                           << QStringList{"--first", "--replace"};
    QTest::newRow("other arguments kept as they are")
        << QStringList{"nubilo", "a file; rm -rf ~", "--randomDeviceId"}
        << QStringList{"a file; rm -rf ~", "--randomDeviceId", "--replace"};
}

void MainFrameTest::restartArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QCOMPARE(MainFrame::restartArguments(arguments), expected);
}

// initStyleSheet reads at each call: from an empty working folder it applies the built-in
// resource, and once style.qss exists there, that file's exact text replaces it.
void MainFrameTest::styleSheetInWorkingFolderReplacesTheBuiltInOne()
{
    QTemporaryDir working;
    QVERIFY(QDir::setCurrent(working.path()));
    MainFrame::initStyleSheet();
    QFile builtIn(QStringLiteral(":/stylesheet/resources/style.qss"));
    QVERIFY(builtIn.open(QIODevice::ReadOnly));
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(builtIn.readAll()));
    // Shows that the built-in sheet really was read and is not merely empty on both sides.
    QVERIFY(qApp->styleSheet().contains(QLatin1String("FZLanTingHei-DB-GBK")));

    const QByteArray own = "QWidget { color: #123456; } /* 自己的 */\n";
    QFile local(working.filePath(QStringLiteral("style.qss")));
    // Comparing the byte count proves the whole sheet was written; closing flushes it before
    // initStyleSheet reads the file.
    QVERIFY(local.open(QIODevice::WriteOnly) && local.write(own) == own.size());
    local.close();
    MainFrame::initStyleSheet();
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(own));
    // Cleared so later tests do not run under the test's own sheet.
    qApp->setStyleSheet(QString());
}

// For each locale, the About page's title, its version text built from the application version,
// and the four addresses it opens; a locale without a catalogue, such as fr_FR, gets the source
// texts and the Simplified Chinese addresses.
void MainFrameTest::aboutPageInEachLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("agreement");
    QTest::addColumn<QString>("privacy");
    QTest::addColumn<QString>("site");

    QTest::newRow("Simplified Chinese") << "zh_CN" << "关于" << "版本号: V1.2.2"
                                        << "https://www.vaelstor.example/useragreement.htm?lang=zh_cn"
                                        << "http://www.qiloma.example/res/doc/privacy/cn.html"
                                        << "http://www.vaelstor.example";
    QTest::newRow("Traditional Chinese") << "zh_TW" << "關於" << "版本號: V1.2.2"
                                         << "https://www.vaelstor.example/useragreement.htm?lang=zh_tw"
                                         << "http://www.qiloma.example/res/doc/privacy/tw.html"
                                         << "https://www.vaelstor.example/?_locale=zh_TW";
    QTest::newRow("English") << "en_US" << "About" << "Version 1.2.2"
                             << "https://www.vaelstor.example/useragreement.htm?lang=en_us"
                             << "http://www.qiloma.example/res/doc/privacy/en.html"
                             << "https://www.vaelstor.example/?_locale=en";
    QTest::newRow("no catalogue") << "fr_FR" << "关于" << "版本号: V1.2.2"
                                  << "https://www.vaelstor.example/useragreement.htm?lang=zh_cn"
                                  << "http://www.qiloma.example/res/doc/privacy/cn.html"
                                  << "http://www.vaelstor.example";
}

void MainFrameTest::aboutPageInEachLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, version);
    QFETCH(QString, agreement);
    QFETCH(QString, privacy);
    QFETCH(QString, site);

    // The frame reads this variable when it is built, and here it sets the page language.
    qputenv("locale", locale.toLocal8Bit());
    QScopedPointer<MainFrame> frame(makeFrame());
    frame->switchPage(MainFrame::About);
    auto *about = qobject_cast<AboutWindow *>(frame->pageWidget(MainFrame::About));
    QCOMPARE(about->title(), title);
    QCOMPARE(about->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(), version);
    QVERIFY(!about->findChild<QLabel *>(QStringLiteral("logoLabel"))->pixmap(Qt::ReturnByValue).isNull());

    // The links name their own targets, but the window opens its own addresses.
    emit about->findChild<QLabel *>(QStringLiteral("userLicenseLabel"))->linkActivated(QStringLiteral("x:"));
    emit about->findChild<QLabel *>(QStringLiteral("privacyLabel"))->linkActivated(QStringLiteral("x:"));
    emit about->findChild<QLabel *>(QStringLiteral("osLicenseLabel"))->linkActivated(QStringLiteral("x:"));
    about->findChild<QPushButton *>(QStringLiteral("websiteButton"))->click();
    // The licences open as a local file next to the executable, not from the web.
    const QUrl licences = QUrl::fromLocalFile(
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("OpenSourceLicense.txt")));
    QCOMPARE(opened.urls, (QList<QUrl>{QUrl(agreement), QUrl(privacy), licences, QUrl(site)}));
}

void MainFrameTest::windowIsTitledWithTheProgramsName_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::newRow("Simplified Chinese") << "zh_CN" << "Vaelstor相册";
    QTest::newRow("Traditional Chinese") << "zh_TW" << "Vaelstor相簿";
    QTest::newRow("English") << "en_US" << "Vaelstor Photos";
}

// The desktop's window lists name the window by its title.
void MainFrameTest::windowIsTitledWithTheProgramsName()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    qputenv("locale", locale.toLocal8Bit());
    QScopedPointer<MainFrame> frame(makeFrame());
    QCOMPARE(frame->windowTitle(), title);
    // The frame is shown, so it has a native window, whose title must match as well.
    QVERIFY(frame->windowHandle());
    QCOMPARE(frame->windowHandle()->title(), title);
}

// Each row says whether the browser and the external opener succeed, which file beside the
// executable is tried next, and whether the window's own viewer ends up showing it; privacy falls
// back to the agreement file, and the viewer appears only when both the browser and the opener
// fail.
void MainFrameTest::documentFallbacks_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("browserOpens");
    QTest::addColumn<bool>("openerStarts");
    QTest::addColumn<QString>("fallbackFile"); // empty: nothing falls back
    QTest::addColumn<bool>("ownViewer");

    QTest::newRow("agreement in the browser") << "agreement" << true << true << QString() << false;
    QTest::newRow("agreement without browser") << "agreement" << false << true << "EndUserLicense.txt" << false;
    QTest::newRow("privacy falls back to the agreement") << "privacy" << false << true << "EndUserLicense.txt"
                                                         << false;
    QTest::newRow("licences without browser") << "licences" << false << true << "OpenSourceLicense.txt" << false;
    QTest::newRow("nothing starts: own viewer") << "privacy" << false << false << "EndUserLicense.txt" << true;
}

void MainFrameTest::documentFallbacks()
{
    QFETCH(QString, document);
    QFETCH(bool, browserOpens);
    QFETCH(bool, openerStarts);
    QFETCH(QString, fallbackFile);
    QFETCH(bool, ownViewer);

    // A standalone page whose opener hooks are replaced by lambdas, so nothing starts and each
    // file path is recorded.
    AboutWindow about;
    QStringList started;
    QStringList viewed;
    about.opener().setUrlHandler([&](const QUrl &) { return browserOpens; });
    about.opener().setFileOpener([&](const QString &path) {
        started.append(path);
        return openerStarts;
    });
    about.opener().setViewer([&](const QString &path, QWidget *) {
        viewed.append(path);
        return true;
    });

    if (document == QLatin1String("agreement"))
        about.onOpenUserLicense();
    else if (document == QLatin1String("privacy"))
        about.onOpenPrivacyLicense();
    else
        about.onOpenOSLicense();

    // Built the same way as the fallback path, from the executable's folder plus the file name.
    const QString expected =
        fallbackFile.isEmpty() ? QString() : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fallbackFile);
    // When the browser succeeds, nothing may be started at all.
    QCOMPARE(started, fallbackFile.isEmpty() ? QStringList() : QStringList{expected});
    QCOMPARE(viewed, ownViewer ? QStringList{expected} : QStringList());
}

void MainFrameTest::textViewerShowsTheFile()
{
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("用户协议\nline two\n").toUtf8());
    file.close();

    QWidget owner;
    // Given a parent, the viewer still has to be its own top-level window.
    QPointer<TextViewerWindow> viewer = new TextViewerWindow(path, &owner);
    QVERIFY(viewer->isWindow());
    QVERIFY(viewer->isReadOnly());
    // The file was written as UTF-8, and the text must come back unchanged, trailing newline
    // included.
    QCOMPARE(viewer->toPlainText(), QStringLiteral("用户协议\nline two\n"));
    viewer->show();
    viewer->close();
    // The QPointer turns null once the viewer is deleted; QTRY allows that to happen later in the
    // event loop.
    QTRY_VERIFY(viewer.isNull()); // it deletes itself when closed

    TextViewerWindow missing(dir.filePath(QStringLiteral("missing.txt")));
    // For a missing file the viewer shows text naming the file rather than staying empty.
    QVERIFY(missing.toPlainText().contains(QLatin1String("missing.txt")));
}

// Creates the application object and runs every private slot in order, calling init before and
// cleanup after each test function.
QTEST_MAIN(MainFrameTest)
#include "shell_mainframe_test.moc"
