/*
 * Drives the transfer list's control bar from the totals it is given. The constructor wires the
 * left grouped button to the cancel question, the right one to onActionClicked and the done button
 * straight to completed. onTaskStatusChanged turns the totals into mode, updateButtons relabels
 * the right button or swaps in the done button to match, and onActionClicked emits the signal that
 * belongs to the mode current at the click.
 */
#include "widgets/progresscontrolwidget.h"

#include "ui_progresscontrolwidget.h"
#include "widgets/framelessdialog.h"
#include "widgets/groupedbuttons.h"

#include <QPainter>
#include <QStyleOption>

ProgressControlWidget::ProgressControlWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ProgressControlWidget)
{
    ui->setupUi(this);
    // Starts in Pause, which matches the right button's first label set below.
    mode = Pause;
    ui->completeButton->hide();
    ui->completeButton->setText(tr("确定"));
    ui->buttons->setLeftButtonText(tr("取消"));
    ui->buttons->setRightButtonText(tr("暂停"));
    connect(ui->buttons, &GroupedButtons::leftButtonClicked, this, &ProgressControlWidget::onCancelClicked);
    connect(ui->buttons, &GroupedButtons::rightButtonClicked, this, &ProgressControlWidget::onActionClicked);
    connect(ui->completeButton, &QPushButton::clicked, this, &ProgressControlWidget::completed);
}

ProgressControlWidget::~ProgressControlWidget()
{
    delete ui;
}

void ProgressControlWidget::setStatusText(const QString &text)
{
    ui->label->setText(text);
}

void ProgressControlWidget::showDoneButton()
{
    ui->buttons->hide();
    ui->completeButton->show();
}

void ProgressControlWidget::showActionButtons()
{
    ui->completeButton->hide();
    ui->buttons->show();
}

void ProgressControlWidget::onTaskStatusChanged(TaskStat stat)
{
    // Paused rows win over everything else. Otherwise failed rows are taken out of the total and
    // compared with the ended ones: total 10, failed 2, done 5 and cancelled 1 give 8 > 6, so
    // Pause. With done 7 it is 8 > 8, which is false, and the 2 failures give Retry.
    if (stat.paused > 0)
        mode = Resume;
    else if (stat.total - stat.failed > stat.done + stat.cancelled)
        mode = Pause; // something is still waiting or running
    else if (stat.failed > 0)
        mode = Retry;
    else
        mode = Done;
    updateButtons();
}

void ProgressControlWidget::updateButtons()
{
    switch (mode) {
    case Retry:
        ui->buttons->setRightButtonText(tr("重试"));
        showActionButtons();
        break;
    case Resume:
        ui->buttons->setRightButtonText(tr("继续"));
        showActionButtons();
        break;
    case Done:
        showDoneButton();
        break;
    default:
        ui->buttons->setRightButtonText(tr("暂停"));
        showActionButtons();
        break;
    }
}

void ProgressControlWidget::onActionClicked()
{
    // Done mode emits nothing because its action button is hidden. The mode is not changed here;
    // updateButtons redraws for whatever mode holds once the emitted signal's handlers have
    // returned.
    switch (mode) {
    case Pause: emit paused(); break;
    case Resume: emit resumed(); break;
    case Retry: emit retried(); break;
    default: break;
    }
    updateButtons();
}

void ProgressControlWidget::onCancelClicked()
{
    FramelessDialog dialog(this);
    dialog.setText(tr("取消所有未完成的任务吗？"));
    // The buttons say what they do: the accepting one cancels the transfers, so it
    // must not read like the Cancel that keeps things as they are.
    dialog.setButtonTexts(tr("取消", "the cancel question's button that cancels the transfers"), tr("不取消"));
    // Only accepting the modal question emits canceled; refusing or closing it changes nothing.
    if (dialog.exec() == QDialog::Accepted)
        emit canceled();
}

void ProgressControlWidget::paintEvent(QPaintEvent *)
{
    // Drawing PE_Widget lets a style sheet background apply to this plain QWidget subclass.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
