#pragma once

#include <QWidget>

namespace Ui {
class LoginForm;
}

// The sign-in form: account name and password above the sign-in button. It only
// reports the request; the sign-in page validates and signs in. Owned by its Qt
// parent (the sign-in page).
class LoginForm : public QWidget
{
    Q_OBJECT

public:
    explicit LoginForm(QWidget *parent = nullptr);
    ~LoginForm() override;

    QString username() const;
    QString password() const;
    void clear();

signals:
    // The user name is trimmed, the password as typed; nothing is validated here.
    void tryLogin(const QString &user, const QString &password);

private:
    Ui::LoginForm *ui;
};
