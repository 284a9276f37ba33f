#include "widgets/framelessdialog.h"

#include "ui_framelessdialog.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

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
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The form sets window modality after setModal, so the dialog blocks its own
    // window and not the whole application.
    ui->setupUi(this);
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
}
