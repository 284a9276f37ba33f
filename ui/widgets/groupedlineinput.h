#pragma once

#include <QWidget>

class QLineEdit;
class QVBoxLayout;

// The account name and password fields of the sign-in form, drawn as one rounded
// box by the style sheet. Owned by its Qt parent (the sign-in form).
class GroupedLineInput : public QWidget
{
    Q_OBJECT

public:
    explicit GroupedLineInput(QWidget *parent = nullptr);

    // The account name without leading and trailing white space.
    QString username() const;
    // The password exactly as typed: blanks at its ends belong to it.
    QString password() const;
    void clear();

signals:
    // Return or Enter in the password field.
    void enterPressed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *layout;
    QLineEdit *usernameInput;
    QLineEdit *passwordInput;
};
