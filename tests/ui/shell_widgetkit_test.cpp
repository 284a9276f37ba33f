// The frameless widget kit: dragging, the title bar's buttons, the message
// dialog's results, the paired buttons and the labelled line edit.

#include "widgets/captchadialog.h"
#include "widgets/downloadselectwidget.h"
#include "widgets/framelessdialog.h"
#include "widgets/framelesswidget.h"
#include "widgets/groupedbuttons.h"
#include "widgets/labeledlineedit.h"
#include "widgets/minibutton.h"
#include "widgets/titledwindow.h"
#include "widgets/updaterdialog.h"
#include "widgets/uploadselectwidget.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

namespace {

// Builds the event by hand and delivers it synchronously, so the widget's own handlers see exactly
// the given button and held buttons. The global position is derived from the local one, so
// handlers that work in screen coordinates get consistent values.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint local, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Takes the target in screen coordinates and derives the local point only at send time. A window
// that has already moved under the cursor therefore gets a local position measured from where it
// now stands.
void sendMoveTo(QWidget *widget, QPoint global, Qt::MouseButtons buttons)
{
    // A move event names no triggering button; `buttons` carries what is held, which is how
    // handlers tell a drag from a plain hover.
    QMouseEvent event(QEvent::MouseMove, QPointF(widget->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Sends the bare leave event that the window system delivers when the cursor exits the widget.
void sendLeave(QWidget *widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

// Where the parts of a field must stand: the caption inside the frame's text
// area at its left end, its text on the line the typed text is drawn on; the
// button whole at the right end; the typed text between them. Empty when so.
QString partsMisplaced(LabeledLineEdit *field, const char *when)
{
    // Takes the first QLabel and the first QPushButton found under the field as its caption and
    // its button.
    auto *label = field->findChild<QLabel *>();
    auto *button = field->findChild<QPushButton *>();
    // Fills the frame option the same way the line edit fills it, so the style returns the same
    // contents rectangle the field itself uses.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QRect area = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    // The typed text's line as the line edit centres it in its text area.
    const QRect textArea = area.marginsRemoved(field->textMargins());
    // The leftover height is halved and rounded up. For example, a 20 px area with a 17 px line
    // gives (20 - 17 + 1) / 2 = 2, so the baseline is top + 2 + ascent.
    const int lineHeight = field->fontMetrics().height();
    const int textBaseline = textArea.top() + (textArea.height() - lineHeight + 1) / 2 + field->fontMetrics().ascent();
    const QRect caption = label->geometry();
    // contentsRect is in the label's own coordinates; shifting it by the label's top-left puts it
    // in the field's coordinates, like the text area.
    const QRect captionText = label->contentsRect().translated(caption.topLeft());
    const QFontMetrics captionMetrics(label->font());
    // The caption is centred without the round-up, so an odd leftover can put the two baselines
    // one pixel apart. The tolerance of 1 below absorbs this.
    const int captionBaseline =
        captionText.top() + (captionText.height() - captionMetrics.height()) / 2 + captionMetrics.ascent();
    const QRect action = button->geometry();
    // Each clause is one placement rule: the caption at the area's left within a pixel and clear
    // of the typed text; the same baseline; the button at its hinted size, flush right within a
    // pixel and clear of the text.
    const bool fits = label->isVisible() && area.contains(caption) && caption.left() - area.left() <= 1
        && caption.right() < textArea.left() && qAbs(captionBaseline - textBaseline) <= 1
        && button->isVisible() && action.size() == button->sizeHint() && area.contains(action)
        && area.right() - action.right() <= 1 && action.left() > textArea.right();
    if (fits)
        return QString();
    // QDebug on a QString appends into it, so the report carries every measured rectangle for the
    // failure message.
    QString report;
    QDebug(&report) << when << "caption" << caption << "baseline" << captionBaseline << "button" << action
                    << "text area" << area << "text margins" << field->textMargins() << "text baseline"
                    << textBaseline;
    return report;
}

} // namespace

// QtTest runs each private slot as a test function. A slot with the `_data` suffix supplies the
// rows that its namesake is run once for.
class WidgetKitTest : public QObject
{
    Q_OBJECT

private slots:
    void framelessWidgetFollowsALeftDrag();
    void framelessWidgetIgnoresOtherButtonsAndEndsDragOnLeave();
    void miniButtonIsFixedAndShowsOnlyItsIcon();
    void titledWindowBackAreaIsEnlarged_data();
    void titledWindowBackAreaIsEnlarged();
    void titledWindowButtonsEmitTheirSignals();
    void titledWindowTakesContentAndSharesOneBackground();
    void pageTitlesShareOneBaselineInEveryLanguage();
    void groupedButtonsReportEachSide();
    void labeledLineEditKeepsTextBetweenCaptionAndButton();
    void captionStaysInsideItsStyledField_data();
    void captionStaysInsideItsStyledField();
    void dialogsCarryTheirWindowTitles_data();
    void dialogsCarryTheirWindowTitles();
    void dialogResults_data();
    void dialogResults();
    void dialogButtonTextsAndListenersSeeItOpen();
    void dialogRedrawsItsCardOnResizeAndDragsPastItsEdge();
    void dialogWithALongTextIsNoWiderThanItsWindow_data();
    void dialogWithALongTextIsNoWiderThanItsWindow();
};

// The window keeps the pressed point under the cursor. Pressing at (10, 12) and moving the cursor
// to start + (10, 12) + (40, 25) must shift the window by exactly (40, 25).
void WidgetKitTest::framelessWidgetFollowsALeftDrag()
{
    FramelessWidget window;
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    window.resize(200, 150);
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The position is read after showing, because the window manager may not honour the requested
    // (100, 100).
    const QPoint start = window.pos();

    sendMouse(&window, QEvent::MouseButtonPress, QPoint(10, 12), Qt::LeftButton, Qt::LeftButton);
    QVERIFY(window.isDragging());
    sendMoveTo(&window, start + QPoint(10, 12) + QPoint(40, 25), Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(40, 25));

    sendMouse(&window, QEvent::MouseButtonRelease, QPoint(10, 12), Qt::LeftButton, Qt::NoButton);
    QVERIFY(!window.isDragging());
    // After release, a move with no buttons held must leave the window where the drag put it.
    sendMoveTo(&window, window.pos() + QPoint(90, 90), Qt::NoButton);
    QCOMPARE(window.pos(), start + QPoint(40, 25));
}

void WidgetKitTest::framelessWidgetIgnoresOtherButtonsAndEndsDragOnLeave()
{
    FramelessWidget window;
    window.resize(200, 150);
    window.move(50, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();

    // Right and middle presses each name themselves as both the button and the held buttons, and
    // neither starts a drag or moves the window.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        sendMouse(&window, QEvent::MouseButtonPress, QPoint(5, 5), button, button);
        QVERIFY(!window.isDragging());
        sendMoveTo(&window, start + QPoint(60, 60), button);
        QCOMPARE(window.pos(), start);
    }

    // A cursor that outran the window ends the drag; moving back does not resume it.
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    // The left button is still held, yet leaving the window ends the drag.
    sendLeave(&window);
    QVERIFY(!window.isDragging());
    // The left button still counts as held on this move, but the position stays at start, so the
    // drag is not resumed.
    sendMoveTo(&window, start + QPoint(30, 30), Qt::LeftButton);
    QCOMPARE(window.pos(), start);
}

void WidgetKitTest::miniButtonIsFixedAndShowsOnlyItsIcon()
{
    QWidget holder;
    auto *row = new QHBoxLayout(&holder);
    auto *empty = new MiniButton;
    auto *big = new MiniButton;
    row->addWidget(empty);
    row->addWidget(big);
    QPixmap red(64, 64);
    red.fill(Qt::red);
    big->setIcon(QIcon(red));
    holder.resize(300, 100);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));

    // Both buttons are 16 × 16, with or without an icon, even though the row offers far more room.
    for (MiniButton *button : {empty, big}) {
        QCOMPARE(button->sizeHint(), QSize(16, 16));
        QCOMPARE(button->size(), QSize(16, 16));
    }
    // A resize beyond the fixed size is held back, so the button stays 16 × 16.
    big->resize(40, 40);
    QCOMPARE(big->size(), QSize(16, 16));

    // Only what the button paints itself, on a clear canvas.
    const auto painted = [](MiniButton *button) {
        // A transparent premultiplied canvas keeps alpha 0 wherever the button paints nothing.
        QImage canvas(16, 16, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        // Rendering without DrawWindowBackground leaves out the background fill, so only the
        // button's own painting reaches the canvas.
        button->render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
        return canvas;
    };
    // A larger picture is drawn scaled down over the whole button.
    const QImage shown = painted(big);
    // Red at both opposite corners shows the 64 × 64 picture was scaled to cover all 16 × 16
    // pixels.
    QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(15, 15), QColor(Qt::red));
    // No icon: nothing painted at all, yet its place in the row is kept.
    const QImage blank = painted(empty);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            QCOMPARE(blank.pixelColor(x, y).alpha(), 0);
    }
    // Painting nothing does not collapse the button: the layout still gives it its full 16 × 16
    // slot.
    QCOMPARE(empty->geometry().size(), QSize(16, 16));
}

void WidgetKitTest::titledWindowBackAreaIsEnlarged_data()
{
    // Rows measure from one corner: with the top-left corner, a negative x lies left of the
    // button; with the bottom-right corner, a positive x or y lies right of it or below it.
    QTest::addColumn<QPoint>("offset"); // from the back button's top-left or bottom-right corner
    QTest::addColumn<bool>("fromBottomRight");
    // The button is stored as an int and cast back to Qt::MouseButton in the test.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("clicks");

    // Each edge is tested as a pair of rows one pixel apart: 10 px left still clicks and 11 px
    // does not; likewise 20 and 21 px below, and 10 and 11 px right.
    QTest::newRow("10 px left of its left edge") << QPoint(-10, 4) << false << int(Qt::LeftButton) << true;
    QTest::newRow("11 px left of its left edge") << QPoint(-11, 4) << false << int(Qt::LeftButton) << false;
    QTest::newRow("20 px below its bottom edge") << QPoint(-4, 20) << true << int(Qt::LeftButton) << true;
    QTest::newRow("21 px below its bottom edge") << QPoint(-4, 21) << true << int(Qt::LeftButton) << false;
    QTest::newRow("10 px right of its right edge") << QPoint(10, -4) << true << int(Qt::LeftButton) << true;
    QTest::newRow("11 px right of its right edge") << QPoint(11, -4) << true << int(Qt::LeftButton) << false;
    // The enlarged area answers a right press too, not only a left one.
    QTest::newRow("right button inside the area") << QPoint(-5, 4) << false << int(Qt::RightButton) << true;
}

void WidgetKitTest::titledWindowBackAreaIsEnlarged()
{
    QFETCH(QPoint, offset);
    QFETCH(bool, fromBottomRight);
    QFETCH(int, button);
    QFETCH(bool, clicks);

    // The page inside a draggable main window, as in the program.
    FramelessWidget frame;
    auto *layout = new QHBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new TitledWindow(&frame);
    layout->addWidget(page);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // The spy is attached after showing, so it counts only the press below.
    QSignalSpy back(page, &TitledWindow::backClicked);

    // The back button's frame rectangle serves directly as page coordinates for the press point.
    const QRect backButton = page->findChild<MiniButton *>(QStringLiteral("backButton"))->frameGeometry();
    const QPoint at = (fromBottomRight ? backButton.bottomRight() : backButton.topLeft()) + offset;
    // Only a press is sent, with no release, so the count below shows that the back signal fires
    // on the press itself.
    QTest::mousePress(page, Qt::MouseButton(button), Qt::NoModifier, at);

    QCOMPARE(back.count(), clicks ? 1 : 0);
    // A press outside the area goes on to the main window, which starts dragging.
    QCOMPARE(frame.isDragging(), !clicks && button == Qt::LeftButton);
}

void WidgetKitTest::titledWindowButtonsEmitTheirSignals()
{
    TitledWindow page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy close(&page, &TitledWindow::closeClicked);
    QSignalSpy minimize(&page, &TitledWindow::minimizeClicked);
    QSignalSpy back(&page, &TitledWindow::backClicked);

    QTest::mouseClick(page.findChild<MiniButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QTest::mouseClick(page.findChild<MiniButton *>(QStringLiteral("miniButton")), Qt::LeftButton);
    QCOMPARE(close.count(), 1);
    QCOMPARE(minimize.count(), 1);
    QCOMPARE(back.count(), 0);
    // A new page starts with the title "Title" until setTitle replaces it.
    QCOMPARE(page.title(), QStringLiteral("Title"));
    page.setTitle(QStringLiteral("关于"));
    QCOMPARE(page.title(), QStringLiteral("关于"));
}

void WidgetKitTest::titledWindowTakesContentAndSharesOneBackground()
{
    TitledWindow first;
    TitledWindow second;
    // Both windows report one and the same static background, sized 333 × 593.
    QVERIFY(TitledWindow::sharedBackground());
    QCOMPARE(TitledWindow::sharedBackground()->size(), QSize(333, 593));

    // The page's placeholder child is found by its object name "widget".
    QWidget *placeholder = first.findChild<QWidget *>(QStringLiteral("widget"));
    auto *content = new QLabel(QStringLiteral("content"));
    first.setContentWidget(content);
    QCOMPARE(content->parentWidget(), &first);
    QVERIFY(first.layout()->indexOf(content) >= 0);
    QCOMPARE(first.layout()->indexOf(placeholder), -1);
    // The placeholder stays a child of the page, so it is still owned and destroyed along with it.
    QCOMPARE(placeholder->parentWidget(), &first); // left out of the layout, not deleted

    // A second call finds no placeholder: nothing is replaced, the widget is adopted.
    auto *another = new QLabel(QStringLiteral("another"));
    first.setContentWidget(another);
    QCOMPARE(another->parentWidget(), &first);
    QVERIFY(first.layout()->indexOf(content) >= 0);
    // The second widget is parented to the page but never enters the layout, and the first content
    // keeps its place.
    QCOMPARE(first.layout()->indexOf(another), -1);
}

// The page titles stand on one baseline in all three interface languages, though
// Chinese titles are drawn with a CJK font whose line box is taller than the
// Latin one's. The baseline is found from the ink the window draws: the title's
// lowest inked row, less how far its ink reaches below the baseline when drawn
// alone on a known one.
void WidgetKitTest::pageTitlesShareOneBaselineInEveryLanguage()
{
    // As the program starts: its CJK font and its style sheet.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/resources/fzltzoh-trimed.ttf"));
    // The style sheet is loaded from the program's resources, as at startup.
    QFile sheet(QStringLiteral(":/stylesheet/resources/style.qss"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The guard clears the style sheet on any exit, including an early return from a failed
    // QVERIFY, so later tests start unstyled.
    const auto plainSheet = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    // Each pair is a translation context and its source text, looked up below with
    // QCoreApplication::translate.
    const QList<QPair<const char *, const char *>> titles = {
        {"DownloadWindow", "下载相册"}, {"UploadWindow", "上传照片"}, {"ProgressWindow", "传输列表"},
        {"AboutWindow", "关于"}};
    // Returns the last row holding any pixel darker than grey 160, or -1 when nothing is inked.
    const auto inkBottom = [](const QImage &image) {
        int bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 160)
                    bottom = y;
        return bottom;
    };
    QMap<QString, int> baselines;
    // An empty name means no catalogue is loaded, so the source texts (the zh_CN ones) are shown.
    for (const QString &catalogue : {QString(), QStringLiteral("Nubilo_zh_TW"), QStringLiteral("Nubilo_en_US")}) {
        QTranslator translator;
        if (!catalogue.isEmpty()) {
            QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
            QCoreApplication::installTranslator(&translator);
        }
        // Declared after the translator, the guard is destroyed first, so the translator leaves
        // the application before it is destroyed itself.
        const auto untranslate = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        for (const auto &title : titles) {
            const QString text = QCoreApplication::translate(title.first, title.second);
            TitledWindow window;
            window.setTitle(text);
            window.resize(333, 593);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            auto *label = window.findChild<QLabel *>(QStringLiteral("title"));
            QVERIFY(label);
            QCOMPARE(label->text(), text);
            // The label is rendered onto a white image of its own size, so the ink rows are
            // counted from the label's top.
            QImage drawn(label->size(), QImage::Format_ARGB32);
            drawn.fill(Qt::white);
            label->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
            QImage alone(400, 100, QImage::Format_ARGB32);
            alone.fill(Qt::white);
            {
                QPainter painter(&alone);
                painter.setFont(label->font());
                painter.setPen(Qt::black);
                // The text sits on a baseline at y = 50, so the ink bottom minus 50 is how far the
                // glyphs reach below it. An ink bottom at 53 gives `below` = 3.
                painter.drawText(QPoint(10, 50), text);
            }
            const int below = inkBottom(alone) - 50;
            QVERIFY2(inkBottom(drawn) >= 0, qPrintable(text));
            // Baseline = label top in the window + ink bottom − `below`. For example, a label at y
            // 10 with its ink bottom at 30 and `below` 3 gives 37.
            baselines.insert(QStringLiteral("%1 %2").arg(catalogue.isEmpty() ? QStringLiteral("zh_CN") : catalogue, text),
                             label->mapTo(&window, QPoint(0, 0)).y() + inkBottom(drawn) - below);
        }
    }
    QString report;
    for (auto it = baselines.cbegin(); it != baselines.cend(); ++it)
        report += QStringLiteral("%1: %2; ").arg(it.key()).arg(it.value());
    // Every baseline is logged, even on success, so differences between languages can be seen.
    qInfo("title baselines: %s", qPrintable(report));
    const QList<int> values = baselines.values();
    // Every entry must equal the first: twelve in all, from three languages times four titles.
    QVERIFY2(std::all_of(values.cbegin(), values.cend(), [&](int y) { return y == values.first(); }),
             qPrintable(report));
}

void WidgetKitTest::groupedButtonsReportEachSide()
{
    GroupedButtons pair;
    pair.setLeftButtonText(QStringLiteral("取消"));
    pair.setRightButtonText(QStringLiteral("暂停"));
    pair.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pair));
    auto *left = pair.findChild<QPushButton *>(QStringLiteral("leftButton"));
    auto *right = pair.findChild<QPushButton *>(QStringLiteral("rightButton"));
    QCOMPARE(left->text(), QStringLiteral("取消"));
    QCOMPARE(right->text(), QStringLiteral("暂停"));
    QSignalSpy leftSpy(&pair, &GroupedButtons::leftButtonClicked);
    QSignalSpy rightSpy(&pair, &GroupedButtons::rightButtonClicked);

    QTest::mouseClick(left, Qt::LeftButton);
    QCOMPARE(leftSpy.count(), 1);
    // The click signal carries false as its first argument.
    QCOMPARE(leftSpy.first().first().toBool(), false);
    QCOMPARE(rightSpy.count(), 0);

    // Disabling the left button keeps it from emitting, while the right one stays enabled and
    // still reports its own click.
    pair.setLeftButtonDisabled(true);
    QTest::mouseClick(left, Qt::LeftButton);
    QTest::mouseClick(right, Qt::LeftButton);
    QCOMPARE(leftSpy.count(), 1);
    QCOMPARE(rightSpy.count(), 1);
    QCOMPARE(rightSpy.first().first().toBool(), false);
    QVERIFY(right->isEnabled());
}

void WidgetKitTest::labeledLineEditKeepsTextBetweenCaptionAndButton()
{
    LabeledLineEdit field;
    field.resize(280, 34);
    field.setLabelText(QStringLiteral("下载到："));
    // The button text is one character given by its code point.
    field.setButtonText(QString(QChar(0xF07C)));
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    auto *label = field.findChild<QLabel *>();
    auto *button = field.findChild<QPushButton *>();
    // The caption starts with a 2 px left margin by default.
    QCOMPARE(field.labelMargins(), QMargins(2, 0, 0, 0));
    // The left text margin equals the caption's width and the right one the button's, which keeps
    // the typed text between them.
    QCOMPARE(field.textMargins(), QMargins(label->width(), 0, button->width(), 0));
    QVERIFY(label->width() > 0);
    QVERIFY(button->width() > 0);

    const int before = field.textMargins().left();
    // A longer caption widens the left text margin to match the caption's new width.
    field.setLabelText(QStringLiteral("下载到这个文件夹："));
    QVERIFY(field.textMargins().left() > before);
    QCOMPARE(field.textMargins().left(), label->width());

    const QMargins settled = field.textMargins();
    QTest::keyClicks(&field, QStringLiteral("photos"));
    QCOMPARE(field.text(), QStringLiteral("photos"));
    // Typing must not move the margins.
    QCOMPARE(field.textMargins(), settled);

    // After the caption's margins change, the left text margin still equals the caption's width.
    field.setLabelMargins(QMargins(12, 0, 0, 0));
    QCOMPARE(field.textMargins().left(), label->width());
    QCOMPARE(field.labelMargins(), QMargins(12, 0, 0, 0));

    QSignalSpy clicked(&field, &LabeledLineEdit::buttonClicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().first().toBool(), false);
}

void WidgetKitTest::captionStaysInsideItsStyledField_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<bool>("download");
    // Three catalogues times two fields gives six rows; an empty name means the source texts.
    for (const char *language : {"", "Nubilo_zh_TW", "Nubilo_en_US"}) {
        // The empty string is detected by its first character being the terminator.
        const QString name = *language ? QString::fromLatin1(language) : QStringLiteral("source texts");
        QTest::newRow(qPrintable(name + " download")) << QString::fromLatin1(language) << true;
        QTest::newRow(qPrintable(name + " upload")) << QString::fromLatin1(language) << false;
    }
}

void WidgetKitTest::captionStaysInsideItsStyledField()
{
    QFETCH(QString, catalogue);
    QFETCH(bool, download);
    // The program's own style sheet puts margins around the field's frame, so
    // the field's rectangle is taller than the frame the caption belongs in.
    QFile sheet(QStringLiteral(":/stylesheet/resources/style.qss"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QTranslator translator;
    if (!catalogue.isEmpty()) {
        QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
        QCoreApplication::installTranslator(&translator);
    }
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    LabeledLineEdit *field = nullptr;
    if (download)
        field = (new DownloadSelectWidget(&window))->destinationField();
    else
        field = (new UploadSelectWidget(&window))->nameField();
    layout->addWidget(field->parentWidget());
    window.resize(340, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Processing the queued events lets pending polish and layout work finish before anything is
    // measured.
    QCoreApplication::processEvents();

    // Faults are collected rather than failing at the first one, so a single report lists every
    // moment at which the parts were misplaced.
    QStringList faults;
    const auto check = [&](const char *when) {
        const QString fault = partsMisplaced(field, when);
        if (!fault.isEmpty())
            faults << fault;
    };
    check("first shown");
    // Hiding and showing again checks that a second show still places the parts.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    check("shown again");
    field->setText(QStringLiteral("/home/someone/Pictures/Vaelstor"));
    check("text set");
    // Each change is checked twice, at once and after queued events have run, because a late
    // relayout can move the parts.
    QCoreApplication::processEvents();
    check("text set, settled");
    field->setFocus();
    // With everything selected, the typed "Trip" replaces the whole path.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Trip"));
    check("typing");
    QCoreApplication::processEvents();
    check("typed, settled");
    // Growing the window by 20 × 20 checks that the parts follow a new width.
    window.resize(360, 440);
    QCoreApplication::processEvents();
    check("resized");

    QCoreApplication::removeTranslator(&translator);
    qApp->setStyleSheet(QString());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

// The desktop's window list names each dialog by its window title, in the
// interface language: never the form's "Form" or "Dialog".
void WidgetKitTest::dialogsCarryTheirWindowTitles_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("titles"); // message, update check, captcha
    // The expected titles are given in order: message dialog, update check, captcha.
    QTest::newRow("zh_CN") << QString() << QStringList{"消息", "检查更新", "验证码"};
    QTest::newRow("zh_TW") << "Nubilo_zh_TW" << QStringList{"訊息", "檢查更新", "驗證碼"};
    QTest::newRow("en_US") << "Nubilo_en_US" << QStringList{"Message", "Check for updates", "Verification"};
}

void WidgetKitTest::dialogsCarryTheirWindowTitles()
{
    QFETCH(QString, catalogue);
    QFETCH(QStringList, titles);
    QTranslator translator;
    if (!catalogue.isEmpty()) {
        QVERIFY(translator.load(":/translation/translation/" + catalogue + ".qm"));
        QCoreApplication::installTranslator(&translator);
    }
    const auto untranslate = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    FramelessDialog message;
    UpdaterDialog updater;
    CaptchaDialog captcha;
    // The dialogs are built after the translator is installed, so their titles are read in that
    // language.
    QCOMPARE((QStringList{message.windowTitle(), updater.windowTitle(), captcha.windowTitle()}), titles);
}

void WidgetKitTest::dialogResults_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("single");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("leftSignals");
    QTest::addColumn<int>("rightSignals");

    // Left accepts (exec returns 1) and emits its signal; right rejects (0) with its own signal;
    // the single button accepts without emitting either; Escape and a close request reject
    // silently.
    QTest::newRow("left button") << "leftButton" << false << 1 << 1 << 0;
    QTest::newRow("right button") << "rightButton" << false << 0 << 0 << 1;
    QTest::newRow("single button") << "singleButton" << true << 1 << 0 << 0;
    QTest::newRow("escape") << "escape" << false << 0 << 0 << 0;
    QTest::newRow("close request") << "close" << false << 0 << 0 << 0;
}

void WidgetKitTest::dialogResults()
{
    QFETCH(QString, action);
    QFETCH(bool, single);
    QFETCH(int, result);
    QFETCH(int, leftSignals);
    QFETCH(int, rightSignals);

    FramelessDialog dialog;
    dialog.setText(QStringLiteral("还有任务没有完成，确定要退出吗？"));
    dialog.setButtonTexts(QStringLiteral("退出"), QStringLiteral("取消"));
    dialog.setSingleButton(single);
    QCOMPARE(dialog.isSingleButton(), single);
    QSignalSpy left(&dialog, &FramelessDialog::leftButtonClicked);
    QSignalSpy right(&dialog, &FramelessDialog::rightButtonClicked);

    // A zero-delay timer runs once exec's event loop is going and the dialog is shown, so the
    // action reaches an open dialog.
    QTimer::singleShot(0, &dialog, [&] {
        if (action == QLatin1String("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else if (action == QLatin1String("close"))
            dialog.close();
        else
            QTest::mouseClick(dialog.findChild<QPushButton *>(action), Qt::LeftButton);
    });
    // exec blocks until the action ends the dialog and returns its result.
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(left.count(), leftSignals);
    QCOMPARE(right.count(), rightSignals);
}

void WidgetKitTest::dialogButtonTextsAndListenersSeeItOpen()
{
    FramelessDialog dialog;
    // Only the dialog and frameless flags are set, and the dialog blocks only its own window.
    QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    auto *left = dialog.findChild<QPushButton *>(QStringLiteral("leftButton"));
    auto *right = dialog.findChild<QPushButton *>(QStringLiteral("rightButton"));
    auto *single = dialog.findChild<QPushButton *>(QStringLiteral("singleButton"));
    // The single button starts out with the text "确定".
    QCOMPARE(single->text(), QStringLiteral("确定"));

    // The left text is given to the single button as well.
    dialog.setButtonTexts(QStringLiteral("退出"), QStringLiteral("隐藏"));
    QCOMPARE(left->text(), QStringLiteral("退出"));
    QCOMPARE(single->text(), QStringLiteral("退出"));
    QCOMPARE(right->text(), QStringLiteral("隐藏"));

    bool visibleForListener = false;
    // The listener records whether the dialog is still visible while the left button's signal is
    // delivered.
    connect(&dialog, &FramelessDialog::leftButtonClicked, &dialog,
            [&] { visibleForListener = dialog.isVisible(); });
    QTimer::singleShot(0, &dialog, [&] {
        QVERIFY(left->isVisible());
        // The dialog defaults to two buttons, so the single button stays hidden.
        QVERIFY(!single->isVisible());
        QTest::mouseClick(left, Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), 1);
    // The signal is emitted before the dialog closes, so listeners still see it open.
    QVERIFY(visibleForListener);
}

void WidgetKitTest::dialogRedrawsItsCardOnResizeAndDragsPastItsEdge()
{
    FramelessDialog dialog;
    dialog.setText(QStringLiteral("切换界面语言需要重新启动程序，是否立即重新启动？"));
    dialog.move(200, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The background pixmap matches the dialog's size as shown.
    QCOMPARE(dialog.background().size(), dialog.size());

    dialog.resize(dialog.width() + 120, dialog.height() + 40);
    // After a resize it is rebuilt at the new size.
    QCOMPARE(dialog.background().size(), dialog.size());
    // The face (at the inset of 3 px) is the light grey card; the corners stay clear.
    const QImage card = dialog.background().toImage();
    // The middle of the card is grey 242, while the outermost corner pixel is left transparent.
    QCOMPARE(card.pixelColor(card.width() / 2, card.height() / 2), QColor(242, 242, 242));
    QCOMPARE(card.pixelColor(0, 0).alpha(), 0);
    // paintShadow returns an image of exactly the requested width and height.
    QCOMPARE(paintShadow(100, 60, 8).size(), QSize(100, 60));

    const QPoint start = dialog.pos();
    sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    sendLeave(&dialog); // unlike the main window, leaving does not end the drag
    // The cursor goes to start + (−15, 35), left of where the dialog's left edge stood. The dialog
    // still follows, ending at start + (−35, 15).
    sendMoveTo(&dialog, start + QPoint(20, 20) + QPoint(-35, 15), Qt::LeftButton);
    QCOMPARE(dialog.pos(), start + QPoint(-35, 15));
    sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::LeftButton, Qt::NoButton);
    // After release, a move with no buttons held leaves the dialog in place.
    sendMoveTo(&dialog, start + QPoint(100, 100), Qt::NoButton);
    QCOMPARE(dialog.pos(), start + QPoint(-35, 15));
}

void WidgetKitTest::dialogWithALongTextIsNoWiderThanItsWindow_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withParent");
    // Both texts are long enough to need several lines at the window's width.
    const QString english = QStringLiteral("Couldn't send the verification code. You may have tried to sign in too "
                                           "many times today. An album name can't contain any of these characters.");
    const QString chinese = QStringLiteral("无法发送短信，您今日短信额度可能已经用完。相册“一个名字很长很长的相册”"
                                           "的照片列表未能读完，其余照片没有加入下载");
    QTest::newRow("English, over the main window") << english << true;
    QTest::newRow("Chinese, over the main window") << chinese << true;
    QTest::newRow("English, no parent") << english << false;
}

void WidgetKitTest::dialogWithALongTextIsNoWiderThanItsWindow()
{
    QFETCH(QString, text);
    QFETCH(bool, withParent);
    QWidget window;
    // 333 × 593 is the same size as the pages' shared background.
    window.resize(333, 593);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FramelessDialog dialog(withParent ? &window : nullptr);
    dialog.setText(text);
    dialog.setButtonTexts(QStringLiteral("确定"), QStringLiteral("取消"));
    dialog.setSingleButton(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The width limit of 333 applies with or without a parent.
    QVERIFY2(dialog.width() <= 333, qPrintable(QString::number(dialog.width())));
    // The text wraps and all of it fits: the label is as tall as its lines need.
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label->wordWrap());
    // heightForWidth gives the height the wrapped text needs at the label's current width, so a
    // shorter label would clip lines.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(label->width() <= dialog.width());
    if (withParent) { // centred over its window, give or take the window's frame
        // The window's frame can shift its client area. For example, a 335 px frame around a 333
        // px window gives a slack of 3.
        const int slack = window.frameGeometry().width() - window.width() + 1;
        QVERIFY(qAbs(dialog.geometry().center().x() - window.geometry().center().x()) <= slack);
    }
}

// QTEST_MAIN creates the application and runs the test slots in order. The included moc output
// supplies the meta-object for this file's Q_OBJECT class.
QTEST_MAIN(WidgetKitTest)
#include "shell_widgetkit_test.moc"
