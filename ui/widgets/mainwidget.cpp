#include "widgets/mainwidget.h"

#include "widgets/minibutton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

MainWidget::MainWidget(QWidget *parent)
    : QWidget(parent)
    , background(QStringLiteral(":/background/resources/bg1.png"))
    , miniButton(new MiniButton(this))
    , closeButton(new MiniButton(this))
    , hintLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("MainWidget"));
    setFixedSize(333, 593);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(11, 11, 11, 11);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(6, 6, 6, 6);
    titleRow->addStretch(1);
    miniButton->setObjectName(QStringLiteral("miniButton"));
    miniButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/mini_1.png")));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setIcon(QIcon(QStringLiteral(":/miniButton/resources/close_1.png")));
    titleRow->addWidget(miniButton);
    titleRow->addWidget(closeButton);
    column->addLayout(titleRow);
    column->addStretch(1);

    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setTextFormat(Qt::RichText);
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setOpenExternalLinks(true);
    hintLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    hintLabel->setText(tr("<html><head/><body><p>更多功能请访问：<a href=\"http://www.vaelstor.example/"
                          "?_locale=zh_CN\"><span style=\" text-decoration: underline; color:#ff6d33;\">"
                          "www.vaelstor.example</span></a></p></body></html>"));
    column->addWidget(hintLabel);
    column->addSpacing(20);

    connect(miniButton, &QAbstractButton::clicked, miniButton, [this] { emit minimizeClicked(); },
            Qt::DirectConnection);
    connect(closeButton, &QAbstractButton::clicked, closeButton, [this] { emit closeClicked(); },
            Qt::DirectConnection);
}

void MainWidget::resetLogin()
{
}

void MainWidget::updateTaskCount(int done, int total)
{
    doneCount = done;
    totalCount = total;
}

void MainWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.drawPixmap(rect(), background, QRect());
    painter.save();
    painter.setOpacity(0.8);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(10, 202), QPoint(320, 222)), Qt::AlignHCenter | Qt::AlignTop, tr("Vaelstor服务"));
    painter.restore();
}
