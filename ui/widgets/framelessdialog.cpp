#include "widgets/framelessdialog.h"

#include "ui_framelessdialog.h"
#include "utils/windowtranslucency.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

// Qt's own blur, exported by QtWidgets for its drop shadows.
Q_DECL_IMPORT void qt_blurImage(QImage &blurImage, qreal radius, bool quality, int transposed);

QPixmap paintShadow(int width, int height, int radius)
{
    QImage image(qMax(width, 1), qMax(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(210, 210, 210, 255));
        painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
        painter.drawRoundedRect(QRectF(2, 2, width - 4, height - 4), radius, radius, Qt::AbsoluteSize);
    }
    qt_blurImage(image, 6.0, true, 0);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(200, 200, 200, 255));
        painter.setBrush(QBrush(QColor(242, 242, 242, 255), Qt::SolidPattern));
        painter.drawRoundedRect(QRectF(3, 3, width - 6, height - 6), radius, radius, Qt::AbsoluteSize);
    }
    return QPixmap::fromImage(image);
}

FramelessDialog::FramelessDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::FramelessDialog)
{
    WindowTranslucency::apply(this);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The form sets window modality after setModal, so the dialog blocks its own
    // window and not the whole application.
    ui->setupUi(this);
    // Long messages wrap instead of stretching the dialog past its window; the
    // label may then be narrower than its one-line width.
    ui->label->setWordWrap(true);
    ui->label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setSingleButton(false);
    shadow = paintShadow(width(), height(), 8);

    connect(ui->buttons, &GroupedButtons::leftButtonClicked, this, &FramelessDialog::leftButtonClicked);
    connect(ui->buttons, &GroupedButtons::leftButtonClicked, this, &QDialog::accept);
    connect(ui->buttons, &GroupedButtons::rightButtonClicked, this, &FramelessDialog::rightButtonClicked);
    connect(ui->buttons, &GroupedButtons::rightButtonClicked, this, &QDialog::reject);
    connect(ui->singleButton, &QPushButton::clicked, this, &QDialog::accept);
}

FramelessDialog::~FramelessDialog()
{
    delete ui;
}

void FramelessDialog::setText(const QString &text)
{
    // Messages carry names from the service and from disk: shown as written,
    // never as markup.
    ui->label->setTextFormat(Qt::PlainText);
    ui->label->setText(text);
}

void FramelessDialog::setButtonTexts(const QString &acceptText, const QString &rejectText)
{
    ui->buttons->setLeftButtonText(acceptText);
    ui->singleButton->setText(acceptText);
    ui->buttons->setRightButtonText(rejectText);
}

namespace {

QPointer<QWidget> &ownerOfStandaloneDialogs()
{
    static QPointer<QWidget> owner;
    return owner;
}

} // namespace

void FramelessDialog::setStandaloneOwner(QWidget *owner)
{
    ownerOfStandaloneDialogs() = owner;
}

QWidget *FramelessDialog::standaloneOwner()
{
    return ownerOfStandaloneDialogs().data();
}

void FramelessDialog::setVisible(bool visible)
{
    if (!visible && quietLoop)
        quietLoop->exit();
    if (visible && !isVisible()) {
        // Sized before the base class centres the dialog over its parent, so the
        // centring uses the final size.
        const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
        const int cap = owner ? owner->width() : standaloneMaxWidth;
        const int width = qMax(minimumSizeHint().width(), qMin(sizeHint().width(), cap));
        setMaximumWidth(qMax(width, cap));
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
        resize(width, qMax(height, minimumSizeHint().height()));

        const QWidget *standalone = standaloneOwner();
        // Without a parent the window manager takes the dialog for a window of
        // its own: a click into the main window would stack that window over it,
        // out of sight, and nothing would block the window it belongs to. Made
        // transient for the main window it stays above that window and, being
        // window-modal, blocks it, as a dialog with the main window for parent
        // does. Named before the dialog is shown: that is when the window
        // manager reads it.
        if (!parentWidget() && standalone && standalone->windowHandle()) {
            create();
            windowHandle()->setTransientParent(standalone->windowHandle());
        }
        // The base class centres a dialog without a parent on the screen, so it
        // overhangs a main window that was moved: it goes over that window
        // instead, unless the user has dragged it to a place of its own.
        if (!parentWidget() && standalone && standalone->isVisible() && !testAttribute(Qt::WA_Moved)) {
            const QRect over(standalone->mapToGlobal(QPoint(0, 0)), standalone->size());
            QRect placed(QPoint(0, 0), size());
            placed.moveCenter(over.center());
            if (const QScreen *screen = standalone->screen()) {
                // Whole on the owner's screen, as the base class keeps it.
                const QRect available = screen->availableGeometry();
                const int right = qMax(available.left(), available.right() - placed.width() + 1);
                const int bottom = qMax(available.top(), available.bottom() - placed.height() + 1);
                placed.moveTo(qBound(available.left(), placed.left(), right),
                              qBound(available.top(), placed.top(), bottom));
            }
            move(placed.topLeft());
            QDialog::setVisible(true);
            // Not a place of the user's choosing: the next showing centres again.
            setAttribute(Qt::WA_Moved, false);
            return;
        }
    }
    QDialog::setVisible(visible);
}

void FramelessDialog::setSingleButton(bool single)
{
    ui->buttons->setVisible(!single);
    ui->singleButton->setVisible(single);
    singleButtonMode = single;
}

bool FramelessDialog::isSingleButton() const
{
    return singleButtonMode;
}

void FramelessDialog::setReturnAnswers(bool answers)
{
    // QDialog presses its default button on Return, and a focused auto-default
    // button becomes the default: without either, Return presses nothing.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        button->setAutoDefault(answers);
        if (!answers)
            button->setDefault(false);
    }
}

namespace {

// Keeps input from the window a modeless question belongs to, as Qt keeps it
// from a window that a modal dialog blocks. Watched on the application, so a
// window whose native window was made anew is held all the same.
class InputHold : public QObject
{
public:
    InputHold(QWidget *held, QWidget *question)
        : held(held)
        , question(question)
    {
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!held || watched != held->windowHandle())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // The user turns to the program: the question comes forward.
            if (question) {
                question->raise();
                question->activateWindow();
            }
            return true;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> held;
    QPointer<QWidget> question;
};

} // namespace

int FramelessDialog::execWithoutActivating()
{
    if (isVisible())
        return exec();
    const Qt::WindowModality modality = windowModality();
    // Read by Qt when it makes the native window: a dialog shown before keeps
    // what it had then (see the header).
    setAttribute(Qt::WA_ShowWithoutActivating);
    QWidget *owner = parentWidget() ? parentWidget()->window() : standaloneOwner();
    QPointer<FramelessDialog> self(this);
    int answer = QDialog::Rejected;
    {
        InputHold hold(owner, this);
        setWindowModality(Qt::NonModal);
        setResult(QDialog::Rejected);
        QEventLoop loop;
        quietLoop = &loop;
        show();
        // Above the window it belongs to, also where no window manager keeps a
        // transient window there: raised, which takes no keyboard.
        raise();
        // Ended by hiding the dialog, as every answer does.
        if (isVisible())
            loop.exec(QEventLoop::DialogExec);
        if (!self)
            return QDialog::Rejected;
        quietLoop = nullptr;
        answer = result();
    }
    setWindowModality(modality);
    return answer;
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    pressPos = event->localPos().toPoint();
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    // Leaving the dialog does not end a drag: the next move catches up.
    if (dragging)
        move(event->screenPos().toPoint() - pressPos);
}

void FramelessDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.drawPixmap(rect(), shadow, QRect());
}

void FramelessDialog::resizeEvent(QResizeEvent *event)
{
    // The blur is worked out once per size, never in a paint.
    shadow = paintShadow(event->size().width(), event->size().height(), 8);
    // Without compositing the soft shadow cannot show: the dialog is its face alone.
    WindowTranslucency::shapeToCard(this, 3, 8);
}
