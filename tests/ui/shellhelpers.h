#pragma once
// Small helpers of the shell tests: an isolated temporary folder for everything
// the program writes, and an answerer for the message dialogs.

#include "widgets/framelessdialog.h"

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

// Answers every message dialog that shows up while it lives: records its text and
// button mode, then clicks the accepting or the rejecting button.
class DialogAnswerer : public QObject
{
public:
    explicit DialogAnswerer(bool accept)
        : accept(accept)
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &DialogAnswerer::poll);
        timer.start();
    }

    QStringList texts;
    QList<bool> singleButton;

private:
    void poll()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *dialog = qobject_cast<FramelessDialog *>(window);
            if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool())
                continue;
            dialog->setProperty("answered", true);
            texts.append(dialog->findChild<QLabel *>(QStringLiteral("label"))->text());
            singleButton.append(dialog->isSingleButton());
            const char *name = dialog->isSingleButton() ? "singleButton" : accept ? "leftButton" : "rightButton";
            dialog->findChild<QPushButton *>(QString::fromLatin1(name))->click();
        }
    }

    bool accept;
    QTimer timer;
};
