#pragma once
// Answers the modal dialogs of the sign-in screens the way a user would: reads a
// message box's text and clicks one of its buttons, or types a code into a captcha
// dialog and confirms it. It looks at the top-level windows on a short timer, which
// keeps running inside the dialogs' nested event loops. GUI thread only.

#include <QApplication>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "widgets/captchadialog.h"
#include "widgets/framelessdialog.h"

class DialogWatcher : public QObject
{
public:
    explicit DialogWatcher(QObject *parent = nullptr)
        : QObject(parent)
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &DialogWatcher::poll);
        timer.start();
    }

    // Texts of the message boxes seen, in order.
    QStringList messages;
    // Whether each message box had a single button.
    QList<bool> singleButton;
    // How message boxes are answered: the accepting (left or single) button or the
    // rejecting one.
    bool acceptMessages = true;

    // Captcha dialogs: the code typed into each (with blanks as given); an empty
    // code cancels the dialog instead. When captchaCodeFor is set it gives the code
    // for the n-th dialog (from 0) instead.
    QString captchaCode;
    std::function<QString(int)> captchaCodeFor;
    int captchaDialogs = 0;
    // The image each captcha dialog showed (null when it showed none), and the
    // dialog's size while it showed it.
    QList<QPixmap> captchaImages;
    QList<QSize> captchaDialogSizes;
    // Whether its confirm button was disabled before anything was typed.
    QList<bool> captchaConfirmInitiallyDisabled;

private:
    void poll()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (!window->isVisible() || window->property("answeredByTest").toBool())
                continue;
            if (auto *box = qobject_cast<FramelessDialog *>(window)) {
                window->setProperty("answeredByTest", true);
                answerMessage(box);
            } else if (auto *captcha = qobject_cast<CaptchaDialog *>(window)) {
                // Answered once its picture is decoded, as a user would wait for it.
                if (captcha->isLoading())
                    continue;
                window->setProperty("answeredByTest", true);
                answerCaptcha(captcha);
            }
        }
    }

    void answerMessage(FramelessDialog *box)
    {
        messages << box->findChild<QLabel *>("label")->text();
        singleButton << box->isSingleButton();
        QPushButton *button = nullptr;
        if (box->isSingleButton() && acceptMessages)
            button = box->findChild<QPushButton *>("singleButton");
        else
            button = box->findChild<QPushButton *>(acceptMessages ? "leftButton" : "rightButton");
        if (button && button->isVisible())
            QTest::mouseClick(button, Qt::LeftButton);
        else
            box->reject(); // a single-button box refused: as by Escape
    }

    void answerCaptcha(CaptchaDialog *dialog)
    {
        const QString code = captchaCodeFor ? captchaCodeFor(captchaDialogs) : captchaCode;
        ++captchaDialogs;
        captchaImages << dialog->findChild<QLabel *>("captchaLabel")->pixmap(Qt::ReturnByValue);
        captchaDialogSizes << dialog->size();
        auto *confirm = dialog->findChild<QPushButton *>("leftButton");
        captchaConfirmInitiallyDisabled << !confirm->isEnabled();
        if (code.isEmpty()) {
            QTest::mouseClick(dialog->findChild<QPushButton *>("rightButton"), Qt::LeftButton);
            return;
        }
        QTest::keyClicks(dialog->findChild<QLineEdit *>("captchaLineEdit"), code);
        QTest::mouseClick(confirm, Qt::LeftButton);
    }

    QTimer timer;
};
