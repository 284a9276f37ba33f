#pragma once
// Small helpers of the shell tests: an isolated temporary folder for everything
// the program writes, and an answerer for the message dialogs.

#include "widgets/framelessdialog.h"

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

// Points TMPDIR (log, locks) at a folder of the test's own and the settings at
// QtTest's private ones, so no user's files are touched.
inline void isolateProgramFolders(const QTemporaryDir &dir)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("debug");
    qunsetenv("locale");
    qunsetenv("proxy");
}

// Answers every message dialog that shows up while it lives, once each: records
// its text and button mode, then hands it to the answer (by default a click on
// the accepting or the rejecting button).
class DialogAnswerer : public QObject
{
public:
    using Answer = std::function<void(FramelessDialog *)>;

    explicit DialogAnswerer(bool accept)
        : DialogAnswerer(Answer([accept](FramelessDialog *dialog) { press(dialog, accept); }))
    {
    }

    explicit DialogAnswerer(Answer answer)
        : answer(std::move(answer))
    {
        // A dialog may be shown again (the restart question is one for the whole
        // run): each answerer marks what it answered with a number of its own.
        static int answerers = 0;
        mark = ++answerers;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &DialogAnswerer::poll);
        timer.start();
    }

    // The single button, or the accepting or the rejecting one.
    static void press(FramelessDialog *dialog, bool accept)
    {
        const char *name = dialog->isSingleButton() ? "singleButton" : accept ? "leftButton" : "rightButton";
        dialog->findChild<QPushButton *>(QString::fromLatin1(name))->click();
    }

    QStringList texts;
    QList<bool> singleButton;

private:
    void poll()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *dialog = qobject_cast<FramelessDialog *>(window);
            if (!dialog || !dialog->isVisible() || dialog->property("answererMark").toInt() == mark)
                continue;
            dialog->setProperty("answererMark", mark);
            texts.append(dialog->findChild<QLabel *>(QStringLiteral("label"))->text());
            singleButton.append(dialog->isSingleButton());
            answer(dialog);
        }
    }

    Answer answer;
    int mark = 0;
    QTimer timer;
};
