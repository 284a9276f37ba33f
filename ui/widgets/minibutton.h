#pragma once
// A 16 x 16 button that shows nothing but its icon, stretched over the button: no
// text, frame or state colours. The title bars use it for back, minimise and close.

#include <QAbstractButton>

class MiniButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit MiniButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
