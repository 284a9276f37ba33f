#pragma once
// The bar under the transfer list: a status line, a cancel-all button beside one
// action button whose meaning follows the totals (pause, continue, retry), and a
// single done button once nothing is left to do. It holds no transfer logic: it
// emits one signal per user decision. GUI thread only.

#include "widgets/progresswindow.h"

#include <QWidget>

namespace Ui {
class ProgressControlWidget;
}

class ProgressControlWidget : public QWidget
{
    Q_OBJECT
public:
    enum ActionMode : int
    {
        Pause = 1,
        Resume = 2,
        Retry = 3,
        Done = 4,
    };

    explicit ProgressControlWidget(QWidget *parent = nullptr);
    ~ProgressControlWidget() override;

    void setStatusText(const QString &text);
    void showDoneButton();
    void showActionButtons();
    ActionMode actionMode() const { return mode; }

signals:
    void canceled();
    void paused();
    void resumed();
    void retried();
    void completed();

public slots:
    void onTaskStatusChanged(TaskStat stat);

private slots:
    void onCancelClicked();
    void onActionClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateButtons();

    Ui::ProgressControlWidget *ui;
    ActionMode mode = Pause;
};
