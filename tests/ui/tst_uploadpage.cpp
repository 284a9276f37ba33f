// The upload page and its album chooser on the offscreen platform: the album
// list view, choosing or naming an album, the name rules, album creation and
// the batch handed to the transfer list.
#include <QtTest>
#include <QTextDocument>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include "albumlistanswers.h"
#include "dialogwatcher.h"
#include "widgets/gallerylistitem.h"
#include "widgets/gallerylistview.h"
#include "widgets/labeledlineedit.h"
#include "widgets/uploadselectwidget.h"
#include "widgets/uploadwindow.h"

using Vaelstor::QLGallery;
// Lets AlbumInfo, and so the QList of them used as a data column in clickedRowTakesTheUpload_data,
// travel through QVariant in QTest's data tables.
Q_DECLARE_METATYPE(QLGallery::AlbumInfo)

namespace {

using AlbumListAnswers::album;

// Builds the data map a GalleryListItem takes: the name under role 0, the count under role 1 and
// the album id under AlbumIdRole. For example, row("twin", 5, 105) gives a row showing twin with
// count 5 whose id is 105.
QMap<int, QVariant> row(const QString &name, qint64 count, qint64 id)
{
    return {{0, name}, {1, count}, {UploadWindow::AlbumIdRole, id}};
}

} // namespace

// Drives the list view, its rows, the chooser and the page through real clicks and key presses.
// Each test checks what reaches the scripted requests, the page's signals and the message boxes
// that DialogWatcher records.
class UploadPageTest : public QObject
{
    Q_OBJECT

private:
    // A page over a scripted service with two picked files that exist.
    struct Fixture
    {
        // The page under test; every other member records what it asks for or emits.
        UploadWindow page;
        // Holds the two picked files; they go when the fixture does.
        QTemporaryDir dir;
        // Each schema the page asked to create, in order; an empty list proves the upload went
        // into an existing album.
        QList<QLGallery::AlbumSchema> created;
        // Code handed back with every creation answer: 0 succeeds, anything else leaves the answer
        // default-built, e.g. 401 or 50009 in creationErrors.
        long long createCode = 0;
        // Id given to a successfully created album, so a batch aimed at 900 went into the new one.
        qint64 newAlbumId = 900;
        // Every list the page emitted through batchRequestUpload, in order.
        QList<QList<UploadTask>> batches;
        // Names of the page's signals in the order they fired, so tests can check order as well as
        // presence.
        QStringList events;
        // Full paths of the two files written below, a.jpg first.
        QStringList files;
        // When set, album creations wait for answerCreation instead of answering at once.
        bool holdCreations = false;
        // Deferred creation answers, each capturing the callback, answer and code by value so it
        // can run long after the request lambda returned.
        QList<std::function<void()>> heldCreations;

        // The album list request ignores its callback, so albums arrive only through
        // handleAlbumList calls made by the fixture or the test; withAlbums false leaves the list
        // empty.
        explicit Fixture(bool withAlbums = true)
        {
            page.setRequests([](const QLGallery::GetAlbumCallback &) {},
                             [this](const QLGallery::AlbumSchema &schema, const QLGallery::CreateAlbumCallback &cb) {
                                 created << schema;
                                 QLGallery::AlbumSchema answer;
                                 // A success echoes the requested schema back with the new id; a
                                 // failure code leaves every field default.
                                 if (createCode == 0) {
                                     answer = schema;
                                     answer.id = newAlbumId;
                                 }
                                 // Copied at request time, so changing createCode later does not
                                 // alter an answer already held.
                                 const long long code = createCode;
                                 if (holdCreations)
                                     heldCreations << [cb, answer, code] { cb(answer, code); };
                                 else
                                     cb(answer, code);
                             });
            // Lambdas capture this; the page is a member, so its connections cannot outlive the
            // fixture.
            QObject::connect(&page, &UploadWindow::batchRequestUpload, [this](const QList<UploadTask> &t) {
                batches << t;
                events << "batch";
            });
            QObject::connect(&page, &UploadWindow::uploadStarted, [this] { events << "started"; });
            QObject::connect(&page, &UploadWindow::newUploadQueueCreated, [this] { events << "queue"; });
            QObject::connect(&page, &UploadWindow::unauthed, [this] { events << "unauthed"; });
            // One byte each is enough for the files to exist; removing one later exercises the
            // missing-file question.
            for (const char *name : {"a.jpg", "b.mov"}) {
                QFile file(dir.path() + "/" + name);
                file.open(QIODevice::WriteOnly);
                file.write("x");
                files << file.fileName();
            }
            // Files are picked before the album list arrives, as the page would see them when the
            // list comes late.
            page.setSelectedPhotos(files);
            if (!withAlbums)
                return;
            QLGallery::AlbumList list;
            // Two albums share the name Holiday with ids 40 and 41, so tests can tell a choice by
            // name from a choice by row. Album 1 is listed under the system camera name, not cam.
            list.list = {album(1, "cam", 3), album(40, "Holiday", 12), album(41, "Holiday", 2)};
            // Code 0 is success, so the list fills the chooser at once.
            page.handleAlbumList(list, 0);
        }
        // Runs each held answer in order, then lets the event loop deliver whatever the answers
        // queued, such as the batch.
        void answerCreation()
        {
            for (const auto &answer : heldCreations)
                answer();
            heldCreations.clear();
            QCoreApplication::processEvents();
        }
        // The page's album chooser, owned by the page.
        UploadSelectWidget *chooser() const { return page.chooser(); }
        // Types over the field's whole text, key by key, as a user would.
        void typeName(const QString &name)
        {
            // Selecting all first makes the typed keys replace the whole text; an empty name needs
            // Backspace, since typing nothing would leave the selection in place.
            chooser()->nameField()->selectAll();
            if (name.isEmpty())
                QTest::keyClick(chooser()->nameField(), Qt::Key_Backspace);
            QTest::keyClicks(chooser()->nameField(), name);
        }
        // A real mouse click, so a disabled button ignores it, unlike emitting uploadButtonClicked
        // directly.
        void pressUpload() { QTest::mouseClick(chooser()->uploadButton(), Qt::LeftButton); }
    };

private slots:
    // Points QStandardPaths at test locations so no run touches the user's own settings or caches.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // With no rows the hint is 306 by 56; it grows until seven rows (388 high) and stays there at
    // twenty rows, so the list scrolls instead of growing further.
    void listViewKeepsOneCheckedRowAndGrowsToSevenRows()
    {
        GalleryListView view;
        QCOMPARE(view.sizeHint(), QSize(306, 56));
        QVERIFY(view.checkedItems().isEmpty());
        QList<GalleryListItem *> rows;
        for (int i = 0; i < 20; ++i) {
            rows << new GalleryListItem;
            // Row 3 is named twin; row 5 is later renamed twin by a second setData. This shows
            // that setData replaces the data and that a name lookup stops at the first match.
            rows.last()->setData(row(i == 3 ? "twin" : QString("album %1").arg(i), i, 100 + i));
            if (i == 5)
                rows.last()->setData(row("twin", 5, 105));
            view.addItem(rows.last());
            if (i == 0)
                QCOMPARE(view.sizeHint(), QSize(306, 56));
            if (i == 6)
                QCOMPARE(view.sizeHint(), QSize(306, 388));
        }
        QCOMPARE(view.sizeHint(), QSize(306, 388));
        // Only the newest row carries lastItem; row 18 had it while it was last and lost it when
        // row 19 came.
        QCOMPARE(rows[19]->objectName(), QString("lastItem"));
        QCOMPARE(rows[18]->objectName(), QString());

        QSignalSpy spy(&view, &GalleryListView::itemChecked);
        QTest::mouseClick(rows[2], Qt::LeftButton);
        QTest::mouseClick(rows[7], Qt::LeftButton);
        // Clicking row 7 unchecked row 2: at most one row is checked.
        QCOMPARE(view.checkedItems(), QList<GalleryListItem *>{rows[7]});
        QTest::mouseClick(rows[7], Qt::LeftButton); // a checked row stays checked
        QCOMPARE(view.checkedItems(), QList<GalleryListItem *>{rows[7]});
        // Three clicks give three signals, even the one that left row 7 checked.
        QCOMPARE(spy.size(), 3);

        view.uncheckAll();
        // The lookup is exact and case-sensitive and checks the first match (row 3, not row 5); a
        // name with no match returns false.
        QVERIFY(view.selectItemByName("twin"));
        QCOMPARE(view.checkedItems(), QList<GalleryListItem *>{rows[3]});
        QVERIFY(!view.selectItemByName("Twin"));
        QVERIFY(view.containsItemNamed("album 4"));

        view.clear();
        // Clearing brings the hint back to the empty size.
        QCOMPARE(view.sizeHint(), QSize(306, 56));
    }

    void rowTextIsElidedInTheMiddle()
    {
        GalleryListItem item;
        // A 203-character name with count 42: the start and the (42) suffix survive and an
        // ellipsis replaces the middle, so the count is never cut.
        item.setData(row(QString(200, 'w') + "END", 42, 1));
        QVERIFY(item.text().contains(QChar(0x2026)));
        QVERIFY(item.text().endsWith("(42)"));
        QVERIFY(item.text().startsWith("www"));
    }

    void chooserFollowsTheNameField()
    {
        Fixture f;
        UploadSelectWidget *c = f.chooser();
        // Under the built-in catalogue the default name is today's date as yyyyMMdd; the English
        // catalogue gives dd-MM-yyyy.
        QCOMPARE(c->galleryName(), QDateTime::currentDateTime().toString("yyyyMMdd"));
        QCOMPARE(c->nameField()->labelText(), QString("新建相册："));
        // Duplicate names keep a row each.
        QCOMPARE(c->listView()->items().size(), 3);
        QCOMPARE(c->listView()->items()[0]->data().value(0).toString(), QString("相机"));

        // An exact match of a listed name checks the first album of that name, id 40, and the
        // label switches to the choosing text.
        f.typeName("Holiday");
        QCOMPARE(c->nameField()->labelText(), QString("选择相册："));
        QCOMPARE(c->selectedGallery().value(UploadWindow::AlbumIdRole).toLongLong(), 40);
        // A match differing only in case chooses nothing, and the label goes back to the new-album
        // text.
        f.typeName("holiday");
        QCOMPARE(c->nameField()->labelText(), QString("新建相册："));
        QVERIFY(c->selectedGallery().isEmpty());
        // Spaces alone disable the button, while spaces around a letter do not.
        f.typeName("   ");
        QVERIFY(!c->uploadButton()->isEnabled());
        f.typeName(" x ");
        QVERIFY(c->uploadButton()->isEnabled());

        // A click ticks the row clicked and puts its name in the field.
        c->expandGalleryList();
        QVERIFY(c->isGalleryListExpanded());
        // The third row is album 41, whose name is also album 40's; the click keeps 41, and the
        // list collapses.
        QTest::mouseClick(c->listView()->items()[2], Qt::LeftButton);
        QCOMPARE(c->selectedGallery().value(UploadWindow::AlbumIdRole).toLongLong(), 41);
        QCOMPARE(c->galleryName(), QString("Holiday"));
        QCOMPARE(c->nameField()->labelText(), QString("选择相册："));
        QVERIFY(!c->isGalleryListExpanded());
    }

    // clicked indexes the rows in list order; then is applied after the click; target is the album
    // id the batch must carry.
    void clickedRowTakesTheUpload_data()
    {
        QTest::addColumn<QList<QLGallery::AlbumInfo>>("albums");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QString>("then"); // "refresh": the list comes again; "retype": the last key typed again
        QTest::addColumn<qint64>("target");
        const QList<QLGallery::AlbumInfo> trips = {album(6, "Other", 1), album(7, "Trip", 2), album(8, "Trip", 3)};
        QTest::newRow("second of two albums of one name") << trips << 2 << QString() << qint64(8);
        QTest::newRow("first of two albums of one name") << trips << 1 << QString() << qint64(7);
        QTest::newRow("then the list is refreshed") << trips << 2 << QString("refresh") << qint64(8);
        QTest::newRow("then the name is typed again") << trips << 2 << QString("retype") << qint64(8);
        // Album 1 is shown under the camera name while album 50 really has that name, so clicking
        // row 1 must reach 50 by its id, not its name.
        QTest::newRow("own album named like the camera")
            << QList<QLGallery::AlbumInfo>{album(1, "camera", 5), album(50, "相机", 1)} << 1 << QString()
            << qint64(50);
    }
    void clickedRowTakesTheUpload()
    {
        QFETCH(QList<QLGallery::AlbumInfo>, albums);
        QFETCH(int, clicked);
        QFETCH(QString, then);
        QFETCH(qint64, target);
        Fixture f(false);
        QLGallery::AlbumList list;
        // Copies the rows into the list's own container type.
        list.list.assign(albums.begin(), albums.end());
        f.page.handleAlbumList(list, 0);
        f.chooser()->expandGalleryList();
        QTest::mouseClick(f.chooser()->listView()->items().at(clicked), Qt::LeftButton);
        if (then == "refresh")
            f.page.handleAlbumList(list, 0);
        if (then == "retype") {
            // Deletes the last character and types back the clicked album's last one, leaving the
            // text as it was; the clicked album must stay chosen.
            QTest::keyClick(f.chooser()->nameField(), Qt::Key_Backspace);
            QTest::keyClicks(f.chooser()->nameField(), f.chooser()->galleryName().isEmpty() ? QString() : QString(QString::fromStdString(albums.at(clicked).name).back()));
        }
        f.pressUpload();
        // No album was created, so the clicked existing album received the batch.
        QVERIFY(f.created.isEmpty());
        // One batch with both files, in picked order, each aimed at the target id.
        QCOMPARE(f.batches, (QList<QList<UploadTask>>{{UploadTask(target, f.files[0]), UploadTask(target, f.files[1])}}));
    }

    // A click puts the album's name in the field as the list shows it: direction
    // controls would reorder it ("Trip", U+202E, "kcab" reads "Tripback"). The
    // album clicked still takes the upload, also after the list comes again or
    // a key is typed again; a name typed by the user stays as typed.
    void clickedNameShowsAsTheListDoes_data()
    {
        QTest::addColumn<QString>("then"); // as in clickedRowTakesTheUpload
        QTest::newRow("clicked") << QString();
        QTest::newRow("then the list is refreshed") << QString("refresh");
        QTest::newRow("then the name is typed again") << QString("retype");
    }
    void clickedNameShowsAsTheListDoes()
    {
        QFETCH(QString, then);
        Fixture f(false);
        QLGallery::AlbumList list;
        list.list = {album(6, "Trip", 1), album(7, "Trip\u202Ekcab", 2), album(8, "Trip\u202Ekcab", 3)};
        f.page.handleAlbumList(list, 0);
        f.chooser()->expandGalleryList();
        QTest::mouseClick(f.chooser()->listView()->items().at(2), Qt::LeftButton);
        // The field shows U+FFFD where the name held U+202E, so nothing after it is reordered.
        QCOMPARE(f.chooser()->galleryName(), QStringLiteral("Trip\uFFFDkcab"));
        if (then == "refresh")
            f.page.handleAlbumList(list, 0);
        if (then == "retype") {
            QTest::keyClick(f.chooser()->nameField(), Qt::Key_Backspace);
            QTest::keyClicks(f.chooser()->nameField(), "b");
        }
        // Neither a refresh nor a retyped b changes the shown name or the choice of album 8.
        QCOMPARE(f.chooser()->galleryName(), QStringLiteral("Trip\uFFFDkcab"));
        QCOMPARE(f.chooser()->nameField()->labelText(), QString("选择相册："));
        f.pressUpload();
        QVERIFY(f.created.isEmpty());
        QCOMPARE(f.batches, (QList<QList<UploadTask>>{{UploadTask(8, f.files[0]), UploadTask(8, f.files[1])}}));

        // Typed by the user, a direction control stays in the name asked for.
        f.typeName(QStringLiteral("New"));
        // Key code 0 with U+202E as its text puts the control character into the field as typed
        // input.
        QKeyEvent control(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u202E"));
        QApplication::sendEvent(f.chooser()->nameField(), &control);
        QTest::keyClicks(f.chooser()->nameField(), "wen");
        // Typed input keeps U+202E unreplaced, and no listed name matches it, so no album is
        // chosen.
        QCOMPARE(f.chooser()->galleryName(), QStringLiteral("New\u202Ewen"));
        QVERIFY(f.chooser()->selectedGallery().isEmpty());
    }

    void englishCatalogueNamesTheDayAndTheSystemAlbums()
    {
        QTranslator english;
        QVERIFY(english.load(":/translation/translation/Nubilo_en_US.qm"));
        // Installed before the widgets are built, so their texts come from the English catalogue.
        QCoreApplication::installTranslator(&english);
        // A chooser of its own, built after installation, supplies the translated default name.
        UploadSelectWidget chooser;
        UploadWindow page;
        QLGallery::AlbumList list;
        // Ids 1 and 2 are listed under the system names whatever the service calls them.
        list.list = {album(1, "x", 0), album(2, "y", 0)};
        page.handleAlbumList(list, 0);
        const QString name = chooser.galleryName();
        const QString camera = page.chooser()->listView()->items().value(0)->data().value(0).toString();
        const QString shots = page.chooser()->listView()->items().value(1)->data().value(0).toString();
        // Paths that do not exist are still counted.
        page.setSelectedPhotos({"/nowhere/a.jpg"});
        const QString one = page.photoCountText();
        const QString uploadOne = page.chooser()->uploadButton()->text();
        page.setSelectedPhotos({"/nowhere/a.jpg", "/nowhere/b.jpg"});
        const QString two = page.photoCountText();
        // Removed before the compares, since a failing QCOMPARE returns early and would otherwise
        // leave the local translator installed.
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(name, QDateTime::currentDateTime().toString("dd-MM-yyyy"));
        QCOMPARE(one, QString("1 photo"));
        QCOMPARE(uploadOne, QString("Upload 1 photo"));
        QCOMPARE(two, QString("2 photos"));
        QCOMPARE(camera, QString("Camera"));
        QCOMPARE(shots, QString("Screenshots"));
    }

    void pickedFilesSetCountAndPreview()
    {
        UploadWindow page;
        // With nothing picked, the count text is the no-photos message.
        QCOMPARE(page.photoCountText(), QString("没有选择照片"));
        QTemporaryDir dir;
        QImage image(300, 400, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(dir.path() + "/p.png"));
        page.setSelectedPhotos({dir.path() + "/p.png", dir.path() + "/missing.mov"});
        // The missing .mov still counts, giving two photos.
        QCOMPARE(page.photoCountText(), QString("共2张照片"));
        QCOMPARE(page.chooser()->uploadButton()->text(), QString("上传(2张照片)"));
        // The preview loads off the GUI thread, so the test waits for it to finish.
        QTRY_VERIFY(!page.previewLoading());
        QCOMPARE(page.preview().size(), QSize(120, 120));

        page.setSelectedPhotos({dir.path() + "/missing.mov"});
        QTRY_VERIFY(!page.previewLoading());
        // With only a missing file, the square stays transparent.
        QCOMPARE(page.preview().toImage().pixelColor(60, 60).alpha(), 0);
        // A reset restores the plain button text but keeps the picked files.
        page.reset();
        QCOMPARE(page.chooser()->uploadButton()->text(), QString("上传"));
        QCOMPARE(page.selectedPhotos().size(), 1);
    }

    void newAlbumNameRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // empty: the album is created
        QTest::newRow("20 characters") << QString(20, 'a') << "";
        QTest::newRow("21 characters") << QString(21, 'a') << "相册名称不能超过20个字符";
        // Twenty-five @ signs get the length message, not the character one, so length is checked
        // first.
        QTest::newRow("length first") << QString(25, '@') << "相册名称不能超过20个字符";
        QTest::newRow("at sign") << "me@home" << "相册名不能含下列特殊字符:\n \\ / : * ? \" < > | @";
        QTest::newRow("leading dot") << ".hidden" << "相册名不能以.开头";
        QTest::newRow("leading underscore") << "_x" << "相册名不能以_开头";
        // A leading space followed by dots still counts as all dots.
        QTest::newRow("only dots") << " .." << "相册名不能全为.";
        QTest::newRow("system name") << "ScreenShots" << "该相册名与系统相册重名，请重新设置";
        // A leading space lets camera through, and it is sent with the space kept.
        QTest::newRow("system name with space") << " camera" << "";
    }
    void newAlbumNameRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        Fixture f;
        f.typeName(name);
        DialogWatcher watcher;
        f.pressUpload();
        if (message.isEmpty()) {
            // The creation answer leads to the batch, then uploadStarted, then
            // newUploadQueueCreated.
            QTRY_COMPARE(f.events, (QStringList{"batch", "started", "queue"}));
            QVERIFY(watcher.messages.isEmpty());
            QCOMPARE(f.created.size(), 1);
            QCOMPARE(QString::fromStdString(f.created[0].fileName), name);
            // New albums are requested with type group.
            QCOMPARE(f.created[0].type, std::string("group"));
            QCOMPARE(f.batches, (QList<QList<UploadTask>>{{UploadTask(900, f.files[0]), UploadTask(900, f.files[1])}}));
            // Checked again after the other checks, to show that nothing more arrived.
            QCOMPARE(f.events, (QStringList{"batch", "started", "queue"}));
        } else {
            // A refused name shows exactly one message and requests nothing.
            QCOMPARE(watcher.messages, QStringList{message});
            QVERIFY(f.created.isEmpty());
            QVERIFY(f.events.isEmpty());
        }
    }

    void checkedAlbumTakesTheUploadWithoutNameRules()
    {
        Fixture f;
        f.typeName("Holiday");
        // With the field's signals blocked the chooser never sees the new text, so Holiday (id 40)
        // stays checked while the field holds a name the rules would refuse.
        f.chooser()->nameField()->blockSignals(true);
        f.typeName("@@@ ignored");
        f.chooser()->nameField()->blockSignals(false);
        f.pressUpload();
        QVERIFY(f.created.isEmpty());
        QCOMPARE(f.page.targetAlbum(), 40);
        // The first element of an UploadTask is its album id.
        QCOMPARE(std::get<0>(f.batches.value(0).value(0)), 40);
    }

    void creationErrors_data()
    {
        QTest::addColumn<long long>("code");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("messages");
        // A 401 reports unauthed and shows no message; other codes show a message carrying the
        // code.
        QTest::newRow("unauthorised") << 401LL << QStringList{"unauthed"} << QStringList{};
        QTest::newRow("other") << 50009LL << QStringList{} << QStringList{"无法创建新相册，错误代码：50009"};
    }
    void creationErrors()
    {
        QFETCH(long long, code);
        QFETCH(QStringList, events);
        QFETCH(QStringList, messages);
        Fixture f;
        f.createCode = code;
        f.typeName("New one");
        DialogWatcher watcher;
        f.pressUpload();
        QTRY_COMPARE(f.events, events);
        QTRY_COMPARE(watcher.messages, messages);
        // The page is usable again after a failed creation.
        QVERIFY(f.page.isEnabled());
    }

    void missingFileQuestion_data()
    {
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<int>("batches");
        QTest::newRow("continue leaves the file out") << true << 1;
        QTest::newRow("cancel drops the batch") << false << 0;
    }
    void missingFileQuestion()
    {
        QFETCH(bool, goOn);
        QFETCH(int, batches);
        Fixture f;
        // a.jpg is removed after being picked.
        QFile::remove(f.files[0]);
        // Holiday is an existing album, so only the file check runs.
        f.typeName("Holiday");
        DialogWatcher watcher;
        watcher.acceptMessages = goOn;
        f.pressUpload();
        // The question names the file, not its full path.
        QCOMPARE(watcher.messages, QStringList{"文件 a.jpg 并不存在，\n确定要继续吗？"});
        QCOMPARE(f.batches.size(), batches);
        if (goOn)
            QCOMPARE(f.batches[0], QList<UploadTask>{UploadTask(40, f.files[1])});
    }

    void secondPressWaitsForTheFirstAlbum()
    {
        Fixture f;
        f.typeName("New one");
        f.pressUpload();
        // Until the creation has its answer the button is off, and a press that
        // still gets through creates nothing more.
        QVERIFY(!f.chooser()->uploadButton()->isEnabled());
        // Changing the text does not turn the button back on.
        f.typeName("New one ");
        QVERIFY(!f.chooser()->uploadButton()->isEnabled());
        // Emitting the signal reaches the page despite the disabled button; it still asks for no
        // second album.
        emit f.chooser()->uploadButtonClicked();
        QCOMPARE(f.created.size(), 1);
        QTRY_COMPARE(f.batches.size(), 1);
        QCOMPARE(f.created.size(), 1);
        // The button comes back once the first album's batch has gone.
        QVERIFY(f.chooser()->uploadButton()->isEnabled());
    }

    void serviceNamesShowAsWrittenAndInFullWhenCut()
    {
        const QString hostile = "<b>x</b><img src=y>";
        GalleryListItem item;
        item.setData(row(hostile, 3, 7));
        auto *label = item.findChild<QLabel *>();
        // Plain text format shows markup literally.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), hostile + "(3)");
        // A name that fits needs no tooltip.
        QVERIFY(item.toolTip().isEmpty());

        GalleryListItem longOne;
        longOne.setData(row(QString(200, 'w') + hostile, 42, 1));
        QVERIFY(longOne.text().contains(QChar(0x2026)));
        // The tooltip holds the whole name, escaped so that it reads as written.
        QTextDocument shown;
        shown.setHtml(longOne.toolTip());
        // Read back as HTML, the tooltip gives the whole name and its count exactly as written.
        QCOMPARE(shown.toPlainText(), QString(200, 'w') + hostile + "(42)");
    }

    void crossedAlbumListAnswersShowOnlyTheLatest_data()
    {
        QTest::addColumn<bool>("latestFirst");
        QTest::newRow("first answer first") << false;
        QTest::newRow("latest answer first") << true;
    }
    void crossedAlbumListAnswersShowOnlyTheLatest()
    {
        QFETCH(bool, latestFirst);
        UploadWindow page;
        QList<QLGallery::GetAlbumCallback> asked;
        // No creation request is needed here.
        page.setRequests([&](const QLGallery::GetAlbumCallback &cb) { asked << cb; }, {});
        // Asked at sign-in and again when files are picked, before either answered.
        page.refreshGalleries();
        page.refreshGalleries();
        QCOMPARE(asked.size(), 2);
        // Answers both requests in the order latestFirst picks; in both orders the rows come from
        // the latest request.
        AlbumListAnswers::answerCrossed(asked, latestFirst);
        QCoreApplication::processEvents();

        QStringList rows;
        for (GalleryListItem *item : page.chooser()->listView()->items())
            rows << item->text();
        QCOMPARE(rows, (QStringList{"Trip(5)", "New(2)"}));

        // A list still on its way when the session ends shows nothing.
        page.refreshGalleries();
        page.reset();
        QLGallery::AlbumList late;
        late.list = {album(13, "Late", 1)};
        asked.last()(late, 0);
        QCoreApplication::processEvents();
        QVERIFY(page.chooser()->listView()->items().isEmpty());
    }

    void existingAlbumNameUploadsIntoThatAlbum_data()
    {
        QTest::addColumn<QString>("typed"); // empty: the day's default name stays
        QTest::newRow("default name of an album made today") << QString();
        QTest::newRow("name typed before the list came") << QString("Holiday");
    }
    void existingAlbumNameUploadsIntoThatAlbum()
    {
        QFETCH(QString, typed);
        Fixture f(false);
        if (!typed.isEmpty())
            f.typeName(typed);
        // The list is built from the field's current text, whether the default date or the typed
        // name.
        const std::string name = f.chooser()->galleryName().toStdString();
        QLGallery::AlbumList list;
        list.list = {album(40, "Other", 1), album(41, name, 2), album(42, name, 3)};
        f.page.handleAlbumList(list, 0);
        // An arriving list whose names include the field's text switches the chooser to the first
        // such album, id 41.
        QCOMPARE(f.chooser()->nameField()->labelText(), QString("选择相册："));

        f.pressUpload();
        QVERIFY(f.created.isEmpty());
        QCOMPARE(f.batches, (QList<QList<UploadTask>>{{UploadTask(41, f.files[0]), UploadTask(41, f.files[1])}}));
    }

    void albumCreatedAfterTheSessionEndedStartsNothing_data()
    {
        QTest::addColumn<bool>("newGallery"); // else the page is reset, as at sign-out
        QTest::newRow("page reset") << false;
        QTest::newRow("gallery replaced and dropped") << true;
    }
    void albumCreatedAfterTheSessionEndedStartsNothing()
    {
        QFETCH(bool, newGallery);
        Fixture f;
        f.holdCreations = true;
        // The fixture's creation request is scripted; this gallery stands for the signed-in
        // session.
        auto first = QSharedPointer<QLGallery>::create(7, "token", "security", "ph", "UploadPageTest/1.0");
        f.page.setGallery(first);
        int created = 0;
        // Counts albumCreated, which must stay at zero once the session is gone.
        connect(&f.page, &UploadWindow::albumCreated, [&] { ++created; });
        f.typeName("New one");
        f.pressUpload();
        // The creation waits, and the button stays off while it does.
        QCOMPARE(f.heldCreations.size(), 1);
        QVERIFY(!f.chooser()->uploadButton()->isEnabled());

        if (newGallery) {
            f.page.setGallery(QSharedPointer<QLGallery>::create(8, "token", "security", "ph", "UploadPageTest/1.0"));
            // Dropping the first pointer leaves the page holding only the new gallery.
            first.reset();
        } else {
            f.page.reset();
        }
        // Nothing waits for the old answer, which may never come.
        QVERIFY(f.chooser()->uploadButton()->isEnabled());
        // The stale answer now arrives and must start no upload and emit nothing.
        f.answerCreation();
        QVERIFY(f.batches.isEmpty());
        QVERIFY(f.events.isEmpty());
        QCOMPARE(created, 0);
        QVERIFY(f.page.isEnabled());
        QVERIFY(f.chooser()->uploadButton()->isEnabled());
    }

    void albumListErrors()
    {
        UploadWindow page;
        // Failed list requests are retried after this delay in milliseconds; setting it to 1 makes
        // the retries quick.
        QCOMPARE(page.retryDelay(), 1000);
        page.setRetryDelay(1);
        int asked = 0;
        page.setRequests([&](const QLGallery::GetAlbumCallback &) { ++asked; }, {});
        QSignalSpy unauthed(&page, &UploadWindow::unauthed);
        DialogWatcher watcher;
        // 10001 schedules a retry after the delay rather than at once, so asked is still 0 here.
        page.handleAlbumList({}, 10001);
        QCOMPARE(asked, 0);
        QTRY_COMPARE(asked, 1);
        // Each further -1 schedules one more request, up to albumListRetries requests in all.
        for (int i = 1; i < UploadWindow::albumListRetries; ++i) {
            page.handleAlbumList({}, -1);
            QTRY_COMPARE(asked, i + 1);
        }
        // One failure more than the retries allow shows the message with its code.
        page.handleAlbumList({}, -1);
        QTRY_COMPARE(watcher.messages, QStringList{"无法获取相册数据，错误代码：-1"});
        watcher.messages.clear();
        // A 401 emits unauthed and shows no message, so the message list holds only the 503 one
        // afterwards.
        page.handleAlbumList({}, 401);
        QCOMPARE(unauthed.size(), 1);
        // The 503 message is shown without waiting for the event loop.
        page.handleAlbumList({}, 503);
        QCOMPARE(watcher.messages, QStringList{"无法获取相册数据，错误代码：503"});
    }
};

// Builds the application object that these widget tests need and runs each private slot, along
// with its data rows.
QTEST_MAIN(UploadPageTest)
#include "tst_uploadpage.moc"
