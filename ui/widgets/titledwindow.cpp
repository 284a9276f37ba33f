/*
 * Provides a frameless, translucent page frame that paints one picture shared by every instance,
 * with the designer's style sheet over it. The minimise, close and back buttons are re-emitted as
 * the window's own signals. setContentWidget puts a page's widget in place of the designer
 * placeholder. TitleLabel draws its one line of text elided, centred and on its own font's
 * baseline.
 */
#include "widgets/titledwindow.h"

#include "ui_titledwindow.h"
#include "utils/appscoped.h"

#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>

namespace {
// Tag for the one page background of all title windows.
struct TitledWindowBackground;
} // namespace

TitledWindow::TitledWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TitledWindow)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_MouseTracking);
    // Without a system frame, the window paints its whole surface itself in paintEvent.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Four pages exist at once: decode the picture once and share it.
    AppScoped<QPixmap, TitledWindowBackground>::get(
        [] { return new QPixmap(QStringLiteral(":/background/resources/bg2.png")); });

    ui->miniButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/mini_2.png")));
    // Direct connections emit the window's signal inside the button's click, before clicked
    // returns.
    connect(ui->miniButton, &QAbstractButton::clicked, this, [this] { emit minimizeClicked(); },
            Qt::DirectConnection);
    ui->closeButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/close_2.png")));
    connect(ui->closeButton, &QAbstractButton::clicked, this, [this] { emit closeClicked(); },
            Qt::DirectConnection);
    ui->backButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/back_1.png")));
    connect(ui->backButton, &QAbstractButton::clicked, this, [this] { emit backClicked(); },
            Qt::DirectConnection);
}

TitledWindow::~TitledWindow()
{
    delete ui;
}

const QPixmap *TitledWindow::sharedBackground()
{
    // paintEvent skips the picture when this yields null.
    return AppScoped<QPixmap, TitledWindowBackground>::peek();
}

void TitledWindow::setContentWidget(QWidget *content)
{
    // The content takes the placeholder's slot even in a nested layout. The returned layout item
    // belongs to the caller and is deleted.
    QLayoutItem *replaced = layout()->replaceWidget(ui->widget, content, Qt::FindChildrenRecursively);
    delete replaced;
    content->setParent(this);
}

void TitledWindow::setTitle(const QString &title)
{
    ui->title->setText(title);
}

QString TitledWindow::title() const
{
    return ui->title->text();
}

TitleLabel::TitleLabel(QWidget *parent)
    : QLabel(parent)
{
    // Text that looks like markup is shown as typed.
    setTextFormat(Qt::PlainText);
}

QSize TitleLabel::sizeHint() const
{
    // The height of one line of the label's font, whatever the text's characters
    // fall back to; the width of the text as drawn.
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right(),
                 fontMetrics().height() + margins.top() + margins.bottom());
}

QSize TitleLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // The width is only the margins, so the layout may shrink the label; paintEvent then elides
    // the text.
    return QSize(margins.left() + margins.right(), fontMetrics().height() + margins.top() + margins.bottom());
}

void TitleLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    drawFrame(&painter);
    const QRect area = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, area.width());
    // Bottom-aligned on the label's own font: the baseline is its descent above
    // the bottom, in every language.
    const int x = area.left() + (area.width() - metrics.horizontalAdvance(shown)) / 2;
    // contentsRect's bottom is inclusive, so bottom + 1 is the row just below the area.
    const int baseline = area.bottom() + 1 - metrics.descent();
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(QPoint(x, baseline), shown);
}

void TitledWindow::mousePressEvent(QMouseEvent *event)
{
    // Widens the hit area by 10 px on each side and 20 px above and below: a 30 by 30 button
    // answers presses over 50 by 70.
    const QRect area = ui->backButton->frameGeometry().adjusted(-10, -20, 10, 20);
    if (area.contains(event->localPos().toPoint())) {
        ui->backButton->click();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TitledWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    if (const QPixmap *background = sharedBackground())
        painter.drawPixmap(rect(), *background, QRect());
    QStyleOption option;
    option.initFrom(this);
    // The style sheet's background is drawn over the picture.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
