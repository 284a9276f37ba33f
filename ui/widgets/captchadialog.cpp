#include "widgets/captchadialog.h"
#include "ui_captchadialog.h"
#include "utils/appscoped.h"
#include "pictures/decodeprocess.h"
#include "pictures/wholepicture.h"
#include "utils/windowtranslucency.h"
#include "widgets/placeholdergrey.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace {

struct CaptchaBackground;
struct CaptchaDecodes;

// The most a captcha takes in the dialog: a captcha is a short line of
// characters, about 150 by 50 pixels, and the dialog's layout keeps its size
// with a picture up to this box above the code field. A larger picture is
// shown scaled into it, so the field and the buttons stay in the dialog.
const QSize kCaptchaBox(200, 60);

// One background for every captcha dialog of the process, decoded by the first
// dialog and released while the application object still exists.
QPixmap *sharedBackground()
{
    return AppScoped<QPixmap, CaptchaBackground>::peek();
}

// One captcha is shown at a time, and a newer one replaces an older: one
// thread is enough.
DecodePool &captchaPool()
{
    return AppScoped<DecodePool, CaptchaDecodes>::get([] { return new DecodePool(1); });
}

} // namespace

CaptchaDialog::CaptchaDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CaptchaDialog)
    , pressPos(0, 0)
    , dragging(false)
{
    WindowTranslucency::apply(this);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    AppScoped<QPixmap, CaptchaBackground>::get(
        [] { return new QPixmap(QStringLiteral(":/background/resources/dialog_bg.png")); });

    ui->setupUi(this);
    resize(sharedBackground()->size());

    ui->groupButtons->setLeftButtonText(tr("确定"));
    ui->groupButtons->setRightButtonText(tr("取消"));
    connect(ui->groupButtons, &GroupedButtons::rightButtonClicked, this, &QDialog::reject);
    connect(ui->groupButtons, &GroupedButtons::leftButtonClicked, this, &QDialog::accept);
    // The confirm button is usable exactly while the field holds text.
    connect(
        ui->captchaLineEdit, &QLineEdit::textChanged, ui->captchaLineEdit,
        [this](const QString &text) { ui->groupButtons->setLeftButtonDisabled(text.isEmpty()); },
        Qt::DirectConnection);
    ui->groupButtons->setLeftButtonDisabled(true);
    // The code is typed at once, and Return confirms it like the OK button.
    ui->captchaLineEdit->setFocus(Qt::OtherFocusReason);
    setPlaceholderGrey(ui->captchaLineEdit);
    connect(
        ui->captchaLineEdit, &QLineEdit::returnPressed, this,
        [this] {
            if (isVisible() && !ui->captchaLineEdit->text().isEmpty())
                accept();
        },
        Qt::DirectConnection);
}

CaptchaDialog::~CaptchaDialog()
{
    // A picture still being decoded stops within milliseconds and is dropped.
    if (decoding)
        decoding->store(true);
    delete ui;
}

QThreadPool *CaptchaDialog::decoders()
{
    return captchaPool().threads();
}

void CaptchaDialog::setImage(const QByteArray &data)
{
    // The picture comes from the host, which may send one that takes a second
    // to decode, and sends a new one on every attempt: the dialog stays live
    // meanwhile, and an older picture still being decoded is given up.
    if (decoding)
        decoding->store(true);
    decoding = DecodePool::newCancel();
    ui->captchaLabel->setText(tr("正在加载..."));
    QPointer<CaptchaDialog> self(this);
    captchaPool().start(
        decoding,
        [data](const std::atomic<bool> &cancelled) {
            // A picture beyond the size bound shows nothing, like bytes that are no
            // picture; so does one whose bytes stop before it ends, which the
            // readers would fill with grey: the next attempt brings a new one.
            if (WholePicture::endsEarly(data))
                return QImage();
            // Decoded by a process of its own, which no picture can take past its limits.
            return DecodeProcess::picture(data, kCaptchaBox, QSize(), cancelled);
        },
        [self](const QImage &image) {
            if (self)
                self->showImage(image);
        });
}

void CaptchaDialog::showImage(const QImage &image)
{
    decoding.reset();
    ui->captchaLabel->setPixmap(QPixmap::fromImage(image));
}

QString CaptchaDialog::code() const
{
    return ui->captchaLineEdit->text().trimmed();
}

QSize CaptchaDialog::sizeHint() const
{
    return sharedBackground() ? sharedBackground()->size() : QDialog::sizeHint();
}

void CaptchaDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressPos = event->localPos().toPoint();
    dragging = true;
}

void CaptchaDialog::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void CaptchaDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(event->screenPos().toPoint() - pressPos);
}

void CaptchaDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(0, 0, width(), height(), Qt::transparent);
    if (sharedBackground())
        painter.drawPixmap(QRect(0, 0, width(), height()), *sharedBackground(), QRect());
}

void CaptchaDialog::resizeEvent(QResizeEvent *)
{
    // The background is scaled at paint time; only an opaque dialog needs its shape.
    WindowTranslucency::shapeToCard(this, 2, 8);
}
