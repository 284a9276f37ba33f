// Loaded into the real program (LD_PRELOAD) by the process tests, it plays a
// user who picks a picture for upload in the file dialog and, while its preview
// is still being read, chooses Exit from the tray menu. It finds the program's
// parts by their class names only, so the program is the one users run.
//   NUBILO_TEST_PICK   the picture to pick
//   NUBILO_TEST_EXIT_AFTER_MS   how long after the pick Exit comes (default 300)
// It prints "exit" on the standard output the moment it chooses Exit.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QWidget *findWidget(const char *className)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->inherits(className))
            return top;
        for (QWidget *child : top->findChildren<QWidget *>())
            if (child->inherits(className))
                return child;
    }
    return nullptr;
}

void playUser()
{
    const QString picture = QString::fromLocal8Bit(qgetenv("NUBILO_TEST_PICK"));
    if (picture.isEmpty())
        return;
    const int exitAfterMs = qEnvironmentVariableIsSet("NUBILO_TEST_EXIT_AFTER_MS")
                                ? qEnvironmentVariableIntValue("NUBILO_TEST_EXIT_AFTER_MS")
                                : 300;
    auto *timer = new QTimer;
    auto *picked = new QElapsedTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, picked, picture, exitAfterMs] {
        static int stage = 0;
        QWidget *frame = findWidget("MainFrame");
        if (stage == 0) {
            QWidget *mainPage = findWidget("MainWidget");
            if (!frame || !frame->isVisible() || !mainPage)
                return;
            // The upload button of the main page.
            QMetaObject::invokeMethod(mainPage, "uploadClicked", Qt::QueuedConnection);
            stage = 1;
        } else if (stage == 1) {
            auto *dialog = qobject_cast<QFileDialog *>(findWidget("QFileDialog"));
            if (!dialog || !dialog->isVisible())
                return;
            dialog->selectFile(picture);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            stage = 2;
        } else if (stage == 2) {
            QWidget *uploadPage = findWidget("UploadWindow");
            if (!uploadPage || !uploadPage->isVisible())
                return;
            picked->start();
            stage = 3;
        } else if (stage == 3 && picked->elapsed() >= exitAfterMs) {
            std::printf("exit\n");
            std::fflush(stdout);
            QMetaObject::invokeMethod(frame, "exit", Qt::QueuedConnection);
            timer->stop();
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(playUser)
