// Screenshots of every sign-in form and the page's longer messages in each
// interface language, taken in the real main window on an X display
// (scripts/signin-screenshots runs it on a virtual one, against the local
// service), so that people can look at them: nothing cut off, no missing glyphs.
// Besides one picture per screen it saves one contact sheet per language and kind.
// Not a test.
//
//     nubilo_signin_screenshots OUTPUT_FOLDER

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstdio>
#include <functional>

#include "mainframe.h"
#include "servicecontrol.h"
#include "widgets/captchadialog.h"
#include "widgets/checksafephoneform.h"
#include "widgets/framelessdialog.h"
#include "widgets/mainwidget.h"
#include "widgets/secondsteploginform.h"

namespace {

// Waits up to 10 s for the window to be exposed, then goes on either way. Ten rounds of event
// processing and sync give pending paints time to reach the display before a grab.
void settle(QWidget *window)
{
    QDeadlineTimer deadline(10000);
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QGuiApplication::sync();
    }
}

// What the screen shows under the given windows (their frames united).
QPixmap grab(const QList<QWidget *> &windows)
{
    // Frame geometries include the window decorations; grabWindow(0, ...) copies that area of the
    // whole screen, so whatever lies on top there is in the picture too.
    QRect area;
    for (QWidget *window : windows) {
        settle(window);
        area |= window->frameGeometry();
    }
    return windows.first()->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// Polls every 20 ms for up to 20 s and returns the condition's final value.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Three columns of cells as large as the largest shot, with 10-pixel gaps. Seven 800x600 shots
// give 3 rows and a sheet 3*810+10 = 2440 by 3*610+10 = 1840. No shots give a 40x10 grey sheet.
QPixmap contactSheet(const QList<QPixmap> &shots)
{
    const int columns = 3;
    int cellWidth = 0;
    int cellHeight = 0;
    for (const QPixmap &shot : shots) {
        cellWidth = qMax(cellWidth, shot.width());
        cellHeight = qMax(cellHeight, shot.height());
    }
    const int rows = (shots.size() + columns - 1) / columns;
    QPixmap sheet(columns * (cellWidth + 10) + 10, rows * (cellHeight + 10) + 10);
    sheet.fill(Qt::darkGray);
    QPainter painter(&sheet);
    for (int i = 0; i < shots.size(); ++i)
        painter.drawPixmap(10 + (i % columns) * (cellWidth + 10), 10 + (i / columns) * (cellHeight + 10), shots[i]);
    return sheet;
}

// Photographs every dialog the page opens while an action runs (inside the
// dialog's own event loop), then answers it.
class DialogCamera : public QObject
{
public:
    // The 20 ms timer also fires inside a modal dialog's own event loop, so dialogs are caught
    // while the action that opened them is still blocked.
    DialogCamera(QWidget *frame, std::function<void(const QString &, const QPixmap &)> save)
        : frame(frame)
        , save(std::move(save))
    {
        connect(&timer, &QTimer::timeout, this, &DialogCamera::poll);
        timer.start(20);
    }

    QString nextName;            // the name of the next dialog's picture
    QString captchaText;         // typed into a captcha before it is photographed
    bool acceptMessages = true;  // the message boxes' answer
    // Dialogs photographed so far; it numbers the unnamed ones as dialog-N.
    int seen = 0;

private:
    void poll()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            // The property marks a handled window, so a dialog still open at the next poll is not
            // photographed or answered twice.
            if (!window->isVisible() || window->property("photographed").toBool())
                continue;
            auto *box = qobject_cast<FramelessDialog *>(window);
            auto *captcha = qobject_cast<CaptchaDialog *>(window);
            if (!box && !captcha)
                continue;
            window->setProperty("photographed", true);
            ++seen;
            if (captcha)
                captcha->findChild<QLineEdit *>("captchaLineEdit")->setText(captchaText);
            // nextName names only the first dialog after it is set; later ones fall back to
            // dialog-N.
            save(nextName.isEmpty() ? QStringLiteral("dialog-%1").arg(seen) : nextName, grab({frame, window}));
            nextName.clear();
            // A captcha is always cancelled and a single-button box always accepted; only
            // two-button boxes follow acceptMessages.
            if (captcha) {
                captcha->reject();
            } else if (box->isSingleButton()) {
                box->accept();
            } else {
                acceptMessages ? box->accept() : box->reject();
            }
        }
    }

    QWidget *frame;
    std::function<void(const QString &, const QPixmap &)> save;
    QTimer timer;
};

struct Run
{
    MainFrame *frame;
    MainWidget *page;
    ServiceControl *service;
    DialogCamera *camera;

    bool settled(MainWidget::State state) const
    {
        // Both must hold at once: the page is enabled and is in the requested state.
        return waitFor([&] { return page->isEnabled() && page->currentState() == state; });
    }

    // Returns as soon as the button is clicked; callers wait with settled.
    void signIn(const QString &user, const QString &password)
    {
        auto *userField = page->findChild<QLineEdit *>("usernameInput");
        auto *passwordField = page->findChild<QLineEdit *>("passwordInput");
        userField->setText(user);
        passwordField->setText(password);
        page->findChild<QPushButton *>("loginButton")->click();
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    ServiceControl service;
    QString error;
    if (!service.load(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }

    int failures = 0;
    for (const char *localeName : {"zh_CN", "zh_TW", "en_US"}) {
        const QString locale = QString::fromLatin1(localeName);
        // Translators from the previous language are removed and deleted; the locale variable is
        // set before the new MainFrame is built.
        const auto translators = app.findChildren<QTranslator *>();
        for (QTranslator *translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        qputenv("locale", localeName);
        // Built on the stack each round, so the window and its camera are destroyed at the end of
        // the round.
        MainFrame frame;
        frame.move(180, 60);
        frame.show();
        auto *page = frame.findChild<MainWidget *>();
        QList<QPixmap> forms;
        QList<QPixmap> messages;
        // Writes NAME-LOCALE.png, such as "message-busy-en_US.png", counts failed saves, and files
        // the shot under messages when its name starts with "message", else under forms.
        const auto save = [&](const QString &name, const QPixmap &shot) {
            if (!shot.save(out.filePath(QStringLiteral("%1-%2.png").arg(name, locale)), "PNG"))
                ++failures;
            (name.startsWith("message") ? messages : forms) << shot;
        };
        DialogCamera camera(&frame, save);
        Run run{&frame, page, &service, &camera};
        const QString password = service.password();

        // The sign-in form, empty and filled in.
        save("form-login", grab({&frame}));
        page->findChild<QLineEdit *>("usernameInput")->setText("someone@example.com");
        page->findChild<QLineEdit *>("passwordInput")->setText("password");
        save("form-login-filled", grab({&frame}));

        // Each name is set before the action whose dialog it will name.
        camera.nextName = "message-wrong-credentials";
        run.signIn("demo", "not-the-password");
        run.settled(MainWidget::Idle);
        camera.nextName = "message-server-error";
        run.signIn("broken", password);
        run.settled(MainWidget::Idle);
        camera.nextName = "message-busy";
        run.signIn("busy", password);
        run.settled(MainWidget::Idle);
        camera.nextName = "message-no-safe-phone";
        // The no-safe-phone box has two buttons; it is refused here, then accepting is restored
        // for later boxes.
        camera.acceptMessages = false;
        run.signIn("nosafephone", password);
        run.settled(MainWidget::Idle);
        camera.acceptMessages = true;

        // The captcha dialog with the service's image and a typed code (then cancelled).
        camera.nextName = "form-captcha";
        // The captcha dialog is cancelled after its picture, so the sign-in returns to Idle.
        camera.captchaText = "AB7K";
        run.signIn("captcha", password);
        run.settled(MainWidget::Idle);

        // The second step: the form, the refusal of an empty code, a filled form.
        run.signIn("secondstep", password);
        run.settled(MainWidget::SecondStep);
        auto *secondStep = page->findChild<SecondStepLoginForm *>();
        save("form-second-step", grab({&frame}));
        camera.nextName = "message-empty-code";
        // Clicking with an empty code opens the message photographed as message-empty-code; the
        // code is typed afterwards for the filled form.
        secondStep->findChild<QPushButton *>("loginButton")->click();
        secondStep->findChild<QLineEdit *>("tokenLineEdit")->setText(service.code());
        save("form-second-step-filled", grab({&frame}));
        // Returns to the sign-in form so the next account can start.
        page->resetLogin();

        // The phone check: the form, the countdown, a failed SMS request, a wrong code.
        run.signIn("phone", password);
        run.settled(MainWidget::CheckSafePhone);
        auto *phone = page->findChild<CheckSafePhoneForm *>();
        save("form-phone", grab({&frame}));
        // The first SMS request gets a 500 status; the rules are cleared again once the send
        // button is enabled.
        service.setFaults(QJsonArray{
            QJsonObject{{"path", "/auth/sendPhoneTicket$"}, {"action", "status"}, {"status", 500}, {"nth", 1}}});
        camera.nextName = "message-sms-failed";
        phone->findChild<QPushButton *>("sendAgainButton")->click();
        waitFor([&] { return camera.seen > 0 && phone->findChild<QPushButton *>("sendAgainButton")->isEnabled(); });
        service.setFaults(QJsonArray());
        // The mark is taken before the second click, so the wait ends only once this send request
        // for user 10006 has reached the service.
        const qint64 mark = service.journalMark();
        phone->findChild<QPushButton *>("sendAgainButton")->click();
        waitFor([&] { return service.journalCount(mark, "/auth/sendPhoneTicket", 10006) > 0; });
        phone->findChild<QLineEdit *>("ticketLineEdit")->setText("000000");
        save("form-phone-countdown", grab({&frame}));
        camera.nextName = "message-wrong-ticket";
        phone->findChild<QPushButton *>("okButton")->click();
        waitFor([&] { return page->isEnabled(); });
        phone->findChild<QLineEdit *>("ticketLineEdit")->setText(service.code());
        phone->findChild<QPushButton *>("okButton")->click();
        // Besides failed picture saves, only a phone sign-in that does not reach LoggedIn counts
        // as a failure.
        if (!run.settled(MainWidget::LoggedIn))
            ++failures;

        // Signed in: the home page, then with the transfer count and its link.
        frame.switchPage(MainFrame::Main);
        save("form-home", grab({&frame}));
        page->updateTaskCount(3, 10);
        save("form-home-transfers", grab({&frame}));

        contactSheet(forms).save(out.filePath(QStringLiteral("sheet-forms-%1.png").arg(locale)), "PNG");
        contactSheet(messages).save(out.filePath(QStringLiteral("sheet-messages-%1.png").arg(locale)), "PNG");
    }
    std::printf("screenshots in %s\n", qPrintable(out.absolutePath()));
    // 0 only when every picture was saved and every language reached LoggedIn; usage and fixture
    // errors return 2.
    return failures == 0 ? 0 : 1;
}
