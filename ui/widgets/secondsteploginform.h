#pragma once

#include <QWidget>

namespace Ui {
class SecondStepLoginForm;
}

// Asks for the dynamic code of the account's security token when the account
// service wants a second step. It only reports the button; the sign-in page reads
// the code and the trust box and calls the passport. Created hidden by the page.
class SecondStepLoginForm : public QWidget
{
    Q_OBJECT

public:
    explicit SecondStepLoginForm(QWidget *parent = nullptr);
    ~SecondStepLoginForm() override;

    // The typed code without leading and trailing white space.
    QString code() const;
    bool trustDevice() const;
    // Clears the code and unticks the trust box.
    void reset();

signals:
    void loginPressed();

private:
    Ui::SecondStepLoginForm *ui;
};
