#pragma once
// Two push buttons joined into one rounded pill, each reporting its click by a
// signal of its own. The message dialog, the captcha dialog and the transfer
// control bar use it. Its look comes from the style sheet. GUI thread only.

#include <QWidget>

namespace Ui {
class GroupedButtons;
}

class GroupedButtons : public QWidget
{
    Q_OBJECT
public:
    explicit GroupedButtons(QWidget *parent = nullptr);
    ~GroupedButtons() override;

    void setLeftButtonText(const QString &text);
    void setRightButtonText(const QString &text);
    void setLeftButtonDisabled(bool disabled);
    void setRightButtonDisabled(bool disabled);

signals:
    void leftButtonClicked(bool checked);
    void rightButtonClicked(bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::GroupedButtons *ui;
};
