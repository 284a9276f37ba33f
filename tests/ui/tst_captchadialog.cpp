// The captcha dialog driven through its real widgets.
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include "craftedpng.h"
#include "pictures/boundedimage.h"
#include "widgets/captchadialog.h"

namespace {

// Drives the captcha dialog through its real widgets, found by object name, and checks what a user
// would meet: the confirm button's state, focus and Return, exec's result for each way of closing,
// the label's text and picture after setImage, the bound on picture size, decoding on the shared
// decoder pool, the opening size and dragging. Pictures come from CraftedPng. setImage decodes
// away from the GUI thread, so every check of the label first waits until isLoading turns false.
// Mouse events are sent straight to the dialog, so each one is handled before the next line runs.
QByteArray pngBytes(const QSize &size)
{
    return CraftedPng::plain(size, Qt::darkBlue);
}

void sendMouse(QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The event carries the local point and its global counterpart; sendEvent delivers it at once,
    // without the window system's cursor.
    QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class CaptchaDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void confirmIsUsableExactlyWhileTextIsTyped()
    {
        CaptchaDialog dialog;
        dialog.show();
        auto *confirm = dialog.findChild<QPushButton *>("leftButton");
        auto *field = dialog.findChild<QLineEdit *>("captchaLineEdit");
        QVERIFY(confirm && field);
        // With the field empty the confirm button starts disabled.
        QVERIFY(!confirm->isEnabled());

        QTest::keyClick(field, Qt::Key_A);
        QVERIFY(confirm->isEnabled());
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!confirm->isEnabled());

        // code() drops the spaces around what was typed: "  x7Kp " gives "x7Kp".
        QTest::keyClicks(field, "  x7Kp ");
        QCOMPARE(dialog.code(), QString("x7Kp"));
    }

    void codeFieldHasFocusAndReturnConfirms()
    {
        CaptchaDialog dialog;
        auto *field = dialog.findChild<QLineEdit *>("captchaLineEdit");
        bool focused = false;
        bool openAfterEmptyReturn = false;
        // exec() blocks in its own event loop, so the typing runs from a zero timer queued before
        // it; it waits up to 5 s for the focus to reach the field.
        QTimer::singleShot(0, &dialog, [&] {
            focused = QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000);
            // Typed where the focus is, as a user would.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : field;
            // Return on an empty field must leave the dialog open, which is recorded right after.
            QTest::keyClick(target, Qt::Key_Return);
            openAfterEmptyReturn = dialog.isVisible();
            QTest::keyClicks(target, "abcd");
            QTest::keyClick(target, Qt::Key_Return);
            // If the second Return did not accept, reject ends exec so the run cannot hang; exec
            // then returns 0 and the comparison below fails.
            if (dialog.isVisible())
                dialog.reject();
        });

        // 1 is the accepted result; reject gives 0.
        QCOMPARE(dialog.exec(), 1);
        QVERIFY(focused);
        QVERIFY(openAfterEmptyReturn);
        QCOMPARE(dialog.code(), QString("abcd"));
    }

    void execReportsTheWayItWasClosed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "leftButton" << 1;
        QTest::newRow("Cancel") << "rightButton" << 0;
        QTest::newRow("Escape") << "escape" << 0;
    }

    void execReportsTheWayItWasClosed()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        CaptchaDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            QTest::keyClicks(dialog.findChild<QLineEdit *>("captchaLineEdit"), "abcd");
            // The "escape" row presses Escape on the dialog; the other rows click the button named
            // in the row.
            if (how == "escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog.findChild<QPushButton *>(how), Qt::LeftButton);
        });

        QCOMPARE(dialog.exec(), result);
    }

    void imageReplacesLoadingTextAndNonImageLeavesLabelEmpty()
    {
        CaptchaDialog shows;
        auto *label = shows.findChild<QLabel *>("captchaLabel");
        // Before any picture arrives the label shows the loading text.
        QCOMPARE(label->text(), QString("正在加载..."));
        shows.setImage(pngBytes(QSize(120, 40)));
        // Decoding runs elsewhere; wait up to 20 s for it to end.
        QTRY_VERIFY_WITH_TIMEOUT(!shows.isLoading(), 20000);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(120, 40));

        CaptchaDialog empty;
        label = empty.findChild<QLabel *>("captchaLabel");
        // Bytes that are no picture clear the loading text and leave no pixmap.
        empty.setImage(QByteArray("<html>not an image</html>"));
        QTRY_VERIFY_WITH_TIMEOUT(!empty.isLoading(), 20000);
        QVERIFY(label->text().isEmpty());
        QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    }

    // A picture is shown only when its size stays within the bound; beyond
    // it the label stays empty, as for bytes that are no picture.
    void imageSizeIsBounded_data()
    {
        const int side = BoundedImage::maxSide;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown"); // invalid: nothing shown
        QTest::newRow("20000 x 20000 announced, a few rows sent")
            << CraftedPng::png(QSize(20000, 20000), 4) << QSize();
        QTest::newRow("one row too tall") << CraftedPng::png(QSize(side, side + 1), side + 1) << QSize();
        QTest::newRow("one column too wide") << CraftedPng::png(QSize(side + 1, 1), 1) << QSize();
        // Accepted pictures are shown scaled into the dialog's captcha box.
        QTest::newRow("widest accepted") << CraftedPng::png(QSize(side, 2), 2) << QSize(200, 1);
        // The expected sizes are those after scaling into the captcha box, not the file's own.
        QTest::newRow("tallest accepted") << CraftedPng::png(QSize(2, side), side) << QSize(1, 60);
        // A JPEG whose bytes stop before its end (a cut transfer) is no
        // captcha, though a reader would show it with a grey part.
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        QTest::newRow("jpeg whole") << jpeg << QSize(120, 40);
        // lastIndexOf finds the end-of-image marker, so left() keeps every byte before it.
        QTest::newRow("jpeg cut before its end") << jpeg.left(jpeg.lastIndexOf("\xff\xd9")) << QSize();
    }
    void imageSizeIsBounded()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        CaptchaDialog dialog;
        auto *label = dialog.findChild<QLabel *>("captchaLabel");
        dialog.setImage(bytes);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isLoading(), 20000);
        QVERIFY(label->text().isEmpty());
        // An invalid expected size stands for no picture, whose null pixmap reports 0 x 0.
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), shown.isValid() ? shown : QSize(0, 0));
    }

    // A picture from the host may take a second to decode: the dialog goes
    // on meanwhile, showing the loading text, and a newer picture wins over
    // one still being decoded. A dialog closed meanwhile leaves its decode
    // behind without waiting for it.
    void pictureIsDecodedOffTheGuiThreadAndTheLatestWins()
    {
        QThreadPool *decoders = CaptchaDialog::decoders();
        QSemaphore release;
        const int threads = decoders->maxThreadCount();
        // Every pool thread gets a task blocked on the semaphore, so no decode can start until
        // release; the guard below frees them if a check returns early.
        for (int i = 0; i < threads; ++i)
            decoders->start(QRunnable::create([&release] { release.acquire(); }));
        bool held = true;
        const auto unhold = qScopeGuard([&] {
            if (held)
                release.release(threads);
        });
        auto *gone = new CaptchaDialog;
        gone->setImage(pngBytes(QSize(150, 50)));
        CaptchaDialog dialog;
        auto *label = dialog.findChild<QLabel *>("captchaLabel");
        // The large picture is queued first and the small one after it; the checks after release
        // show the later one is what the label keeps.
        dialog.setImage(CraftedPng::png(QSize(4096, 4096), 4096, 16));
        dialog.setImage(pngBytes(QSize(120, 40)));
        QCoreApplication::processEvents();
        // No decoder is free, so even after pending events the dialog must still be loading.
        QVERIFY(dialog.isLoading());
        QCOMPARE(label->text(), QString("正在加载..."));
        // gone is deleted while its decode still waits in the pool.
        delete gone;

        release.release(threads);
        held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isLoading(), 20000);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(120, 40));
        // Once every queued decode, the large one and gone's included, has finished and its result
        // is delivered, the label must still hold the newer picture.
        QVERIFY(decoders->waitForDone(10000));
        QCoreApplication::processEvents();
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(120, 40));
    }

    void opensAtBackgroundSize()
    {
        CaptchaDialog first;
        CaptchaDialog second;
        // The first dialog is checked by its size, the second by its size hint; both must be 325 x
        // 195.
        QCOMPARE(first.size(), QSize(325, 195));
        QCOMPARE(second.sizeHint(), QSize(325, 195));
    }

    void dragsWithLeftButtonOnly()
    {
        CaptchaDialog dialog;
        dialog.move(100, 100);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint start = dialog.pos();

        sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
        // A right-button press and move must leave the dialog where it is.
        sendMouse(&dialog, QEvent::MouseMove, QPoint(45, 25), Qt::NoButton, Qt::RightButton);
        QCOMPARE(dialog.pos(), start);
        sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(45, 25), Qt::RightButton, Qt::NoButton);

        sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
        sendMouse(&dialog, QEvent::MouseMove, QPoint(45, 25), Qt::NoButton, Qt::LeftButton);
        // A left drag of (40, 20) moves the dialog by that offset; QTRY waits because the move may
        // go through the window system.
        QTRY_COMPARE(dialog.pos(), start + QPoint(40, 20));
        sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(45, 25), Qt::LeftButton, Qt::NoButton);
        const QPoint dropped = dialog.pos();
        // After the release, a move with no button held must not drag.
        sendMouse(&dialog, QEvent::MouseMove, QPoint(80, 80), Qt::NoButton, Qt::NoButton);
        QCOMPARE(dialog.pos(), dropped);
    }
};

// QTEST_MAIN creates the application object that widgets need before the tests run.
QTEST_MAIN(CaptchaDialogTest)
#include "tst_captchadialog.moc"
