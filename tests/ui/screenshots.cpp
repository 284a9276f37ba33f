// Takes screenshots of the sign-in page and the About page in every interface
// language: the program's main window is shown on the X display (scripts/screenshots
// runs it on a virtual one) and the screen under it is captured, so what is saved
// is what the display shows, missing glyphs included. Not a test: its pictures are
// for people to look at.
//
//     nubilo_screenshots OUTPUT_FOLDER

#include "mainframe.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QScreen>
#include <QTranslator>
#include <QWindow>

#include <cstdio>

namespace {

// Lets the window system catch up: events are handled until the window is exposed
// and a few more rounds have flushed its painting, within a bound.
bool settle(QWidget &window)
{
    QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QGuiApplication::sync();
    }
    return window.windowHandle() && window.windowHandle()->isExposed();
}

bool capture(QWidget &window, const QString &path)
{
    if (!settle(window))
        return false;
    const QRect area = window.frameGeometry();
    const QPixmap shot =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(path, "PNG");
}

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

    int failures = 0;
    for (const char *locale : {"zh_CN", "zh_TW", "en_US"}) {
        const auto translators = app.findChildren<QTranslator *>();
        for (QTranslator *translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        qputenv("locale", locale);
        MainFrame frame;
        frame.move(40, 40);
        frame.show();
        const QString name = QString::fromLatin1(locale);
        if (!capture(frame, out.filePath(QStringLiteral("signin-%1.png").arg(name))))
            ++failures;
        frame.switchPage(MainFrame::About);
        if (!capture(frame, out.filePath(QStringLiteral("about-%1.png").arg(name))))
            ++failures;
    }
    std::printf("screenshots in %s\n", qPrintable(out.absolutePath()));
    return failures == 0 ? 0 : 1;
}
