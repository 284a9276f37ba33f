#pragma once

#include <QWidget>

namespace Ui {
class MainButtonPannel;
}

// The home page's upload and download buttons, shown by the sign-in page once the
// user is signed in. Owned by its Qt parent (the sign-in page).
class MainButtonPannel : public QWidget
{
    Q_OBJECT

public:
    explicit MainButtonPannel(QWidget *parent = nullptr);
    ~MainButtonPannel() override;

signals:
    void download();
    void upload();

private:
    Ui::MainButtonPannel *ui;
};
