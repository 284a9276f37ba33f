// Loaded into the real program (LD_PRELOAD) by the process tests, it plays a
// user who picks a picture for upload in the file dialog and, while its preview
// is still being read, chooses Exit from the tray menu. It finds the program's
// parts by their class names only, so the program is the one users run.
//   NUBILO_TEST_PICK   the picture to pick
//   NUBILO_TEST_EXIT_AFTER_MS   how long after the pick Exit comes (default 300)
//   NUBILO_TEST_EXIT_WHEN   a file: Exit comes once it exists, whenever that is,
//                           instead of after a time
// It prints each stage it reaches on the standard output, one line each, so a
// test that waits can say where the user got stuck:
//   "stage: main window", "stage: dialog open", "stage: dialog ready" (with
//   whether it is the active window), "stage: picked", "stage: upload page",
//   and "stage: exit" the moment it chooses Exit. A pick the dialog did not
//   take says "stage: pick not taken" and why, and is tried again on the next
//   tick; "stage: gave up" ends the user.
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// How long a shown dialog is given to become the active window before the
// pick goes ahead anyway: the pick does not depend on where the focus is.
constexpr int activeWithinMs = 2000;
// Picks the dialog refuses before the user gives up (one each tick).
constexpr int mostPicks = 50;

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

void say(const QString &stage)
{
    std::printf("stage: %s\n", stage.toLocal8Bit().constData());
    std::fflush(stdout);
}

bool samePath(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// Puts the picture into the dialog's file name field and presses Open, as a
// user typing its name would; says why the dialog did not take it, or an
// empty text once it closed with that picture chosen.
QString pick(QFileDialog *dialog, const QString &picture)
{
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QPushButton *open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!field || !open)
        return QStringLiteral("no file name field or Open button");
    // selectFile goes to the picture's folder, but leaves the field as it is
    // while the field has the focus; the text is set here whatever the focus.
    dialog->selectFile(picture);
    field->setText(QFileInfo(picture).absoluteFilePath());
    const QStringList selected = dialog->selectedFiles();
    if (selected.size() != 1 || !samePath(selected.first(), picture))
        return selected.isEmpty() ? QStringLiteral("the dialog has nothing selected")
                                  : QStringLiteral("the dialog has %1 selected").arg(selected.join(QLatin1Char(' ')));
    if (!open->isEnabled())
        return QStringLiteral("Open is disabled");
    QStringList chosen;
    const QMetaObject::Connection said =
        QObject::connect(dialog, &QFileDialog::filesSelected, [&chosen](const QStringList &files) { chosen = files; });
    open->click(); // accepts at once: the dialog is hidden when this returns
    QObject::disconnect(said);
    if (dialog->isVisible())
        return QStringLiteral("the dialog stayed open");
    if (chosen.size() != 1 || !samePath(chosen.first(), picture))
        return chosen.isEmpty() ? QStringLiteral("the dialog closed choosing nothing")
                                : QStringLiteral("the dialog chose %1").arg(chosen.join(QLatin1Char(' ')));
    return QString();
}

class User
{
public:
    User(const QString &picture, int exitAfterMs, const QString &exitWhen)
        : picture(picture)
        , exitAfterMs(exitAfterMs)
        , exitWhen(exitWhen)
    {
    }

    // One look at the program, each tick; false once the user is done.
    bool tick()
    {
        QWidget *frame = findWidget("MainFrame");
        switch (stage) {
        case Stage::Starting: {
            QWidget *mainPage = findWidget("MainWidget");
            if (!frame || !frame->isVisible() || !mainPage)
                return true;
            say(QStringLiteral("main window"));
            // The upload button of the main page.
            QMetaObject::invokeMethod(mainPage, "uploadClicked", Qt::QueuedConnection);
            stage = Stage::AskedForDialog;
            return true;
        }
        case Stage::AskedForDialog:
            dialog = qobject_cast<QFileDialog *>(findWidget("QFileDialog"));
            if (!dialog || !dialog->isVisible())
                return true;
            say(QStringLiteral("dialog open"));
            shown.start();
            stage = Stage::DialogOpen;
            return true;
        case Stage::DialogOpen: {
            if (!dialog || !dialog->isVisible()) {
                say(QStringLiteral("gave up: the dialog closed before the pick"));
                return false;
            }
            // A user types once the dialog has come up in front.
            const bool active = dialog->isActiveWindow();
            if (!active && shown.elapsed() < activeWithinMs)
                return true;
            say(active ? QStringLiteral("dialog ready (active)")
                       : QStringLiteral("dialog ready (not active after %1 ms)").arg(activeWithinMs));
            stage = Stage::Picking;
            return tick();
        }
        case Stage::Picking: {
            if (!dialog) {
                say(QStringLiteral("gave up: the dialog went before the pick"));
                return false;
            }
            const QString refused = pick(dialog, picture);
            if (!refused.isEmpty()) {
                say(QStringLiteral("pick not taken: ") + refused);
                if (++picks >= mostPicks) {
                    say(QStringLiteral("gave up: the dialog took no pick"));
                    return false;
                }
                return true; // tried again on the next tick
            }
            say(QStringLiteral("picked ") + picture);
            stage = Stage::Picked;
            return true;
        }
        case Stage::Picked: {
            QWidget *uploadPage = findWidget("UploadWindow");
            if (!uploadPage || !uploadPage->isVisible())
                return true;
            say(QStringLiteral("upload page"));
            picked.start();
            stage = Stage::UploadPage;
            return true;
        }
        case Stage::UploadPage:
            if (exitWhen.isEmpty() ? picked.elapsed() < exitAfterMs : !QFileInfo::exists(exitWhen))
                return true;
            say(QStringLiteral("exit"));
            QMetaObject::invokeMethod(frame, "exit", Qt::QueuedConnection);
            return false;
        }
        return false;
    }

private:
    enum class Stage { Starting, AskedForDialog, DialogOpen, Picking, Picked, UploadPage };

    const QString picture;
    const int exitAfterMs;
    const QString exitWhen;
    Stage stage = Stage::Starting;
    QPointer<QFileDialog> dialog;
    QElapsedTimer shown;
    QElapsedTimer picked;
    int picks = 0;
};

void playUser()
{
    const QString picture = QString::fromLocal8Bit(qgetenv("NUBILO_TEST_PICK"));
    if (picture.isEmpty())
        return;
    const int exitAfterMs = qEnvironmentVariableIsSet("NUBILO_TEST_EXIT_AFTER_MS")
                                ? qEnvironmentVariableIntValue("NUBILO_TEST_EXIT_AFTER_MS")
                                : 300;
    auto *timer = new QTimer;
    auto *user = new User(picture, exitAfterMs, QString::fromLocal8Bit(qgetenv("NUBILO_TEST_EXIT_WHEN")));
    QObject::connect(timer, &QTimer::timeout, [timer, user] {
        if (!user->tick())
            timer->stop();
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(playUser)
