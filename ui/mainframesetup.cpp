// The main window's process-wide set-up: the application log, the interface
// language, the application font, the style sheet and the network proxy, and the
// language change with its restart.

#include "mainframe.h"

#include "utils/appscoped.h"
#include "utils/applicationlog.h"
#include "utils/desktopopener.h"
#include "utils/platform.h"
#include "utils/privatefolder.h"
#include "widgets/framelessdialog.h"
#include "widgets/progresswindow.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTranslator>
#include <QUrl>

namespace {

const char messagePattern[] = "[%{if-debug}D%{endif}%{if-warning}W%{endif}%{if-critical}C%{endif}"
                              "%{if-fatal}F%{endif}]@%{threadid} %{file}:%{line} - %{message}";

// Tag of the one restart question of the process.
struct RestartQuestion;

std::function<void()> &restarter()
{
    static std::function<void()> replacement;
    return replacement;
}

} // namespace

void MainFrame::initLog()
{
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    if (!qEnvironmentVariableIsSet("debug")) {
        qInstallMessageHandler(emptyMessageHandler);
        return;
    }
    // Below the private per-user folder, not the shared temporary folder: nobody
    // else can read the log or plant a link where it is written.
    if (!ApplicationLog::open(PrivateFolder::path())) {
        qWarning() << "cannot open log file!";
        return;
    }
    qInstallMessageHandler(messageHandler);
    qDebug() << "log started";

    auto *viewLog = new QAction(this);
    viewLog->setShortcut(QKeySequence(Qt::Key_F12));
    connect(viewLog, &QAction::triggered, viewLog,
            [this] {
                DesktopOpener opener;
                opener.openFile(ApplicationLog::fileName(), this);
            },
            Qt::DirectConnection);
    addAction(viewLog);
}

void MainFrame::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ApplicationLog::write(type, context, message);
}

void MainFrame::emptyMessageHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

QString MainFrame::resolveLocale(const std::optional<QString> &environment, const std::optional<QString> &saved,
                                 const QLocale &systemUiLanguage)
{
    QString locale;
    if (environment) {
        locale = *environment;
    } else if (saved) {
        locale = *saved;
    } else if (systemUiLanguage.language() != QLocale::Chinese) {
        qDebug() << "detected: current locale is not Chinese, using english UI by default";
        locale = QStringLiteral("en_US");
    } else {
        locale = systemUiLanguage.name();
    }
    if (locale == QLatin1String("zh_HK"))
        locale = QStringLiteral("zh_TW");
    return locale;
}

QString MainFrame::getLocaleString() const
{
    const QStringList uiLanguages = QLocale::system().uiLanguages();
    const QLocale systemUi(uiLanguages.isEmpty() ? QString() : uiLanguages.first());
    std::optional<QString> environment;
    if (qEnvironmentVariableIsSet("locale"))
        environment = QString::fromLocal8Bit(qgetenv("locale"));
    std::optional<QString> saved;
    if (settings.contains(QStringLiteral("locale")))
        saved = settings.value(QStringLiteral("locale")).toString();
    return resolveLocale(environment, saved, systemUi);
}

QString MainFrame::savedLocale() const
{
    return settings.value(QStringLiteral("locale")).toString();
}

void MainFrame::initTranslations()
{
    auto *qtTranslator = new QTranslator(qApp);
    auto *appTranslator = new QTranslator(qApp);
    const QString locale = getLocaleString();
    qDebug() << "locale is set to" << locale;
    settings.setValue(QStringLiteral("locale"), locale);
    settings.sync();

    const QString folder = QStringLiteral(":/translation/translation");
    const bool qtLoaded = qtTranslator->load(QStringLiteral("qt_%1").arg(locale), folder, QStringLiteral("_"),
                                             QStringLiteral(".qm"));
    qDebug() << "qt translation load:" << qtLoaded;
    const bool appLoaded = appTranslator->load(QStringLiteral("Nubilo_%1").arg(locale), folder, QStringLiteral("_"),
                                               QStringLiteral(".qm"));
    qDebug() << "Nubilo translation load:" << appLoaded;
    QCoreApplication::installTranslator(qtTranslator);
    QCoreApplication::installTranslator(appTranslator);

    QLocale::setDefault(QLocale(locale));
    setLocale(QLocale(locale));
    // Window titles end in the display name: only now can it be translated.
    QGuiApplication::setApplicationDisplayName(QObject::tr("Vaelstor相册"));
    // The desktop's window lists and task switchers show the window by its title;
    // the native window may exist already, and it takes no later display name.
    setWindowTitle(QGuiApplication::applicationDisplayName());
}

void MainFrame::changeLanguage(const QString &locale)
{
    if (locale == savedLocale())
        return;
    settings.setValue(QStringLiteral("locale"), locale);
    settings.sync();
    // The open question is answered first (the chosen language is kept and
    // applies at the next start); a second restart question would stack on it.
    if (openQuestion()) {
        bringQuestionToFront();
        return;
    }
    // One question for the whole run; it goes away with the application object,
    // never after it.
    FramelessDialog &restartQuestion =
        AppScoped<FramelessDialog, RestartQuestion>::get([] { return new FramelessDialog(nullptr); });
    restartQuestion.setWindowTitle(tr("切换界面语言"));
    restartQuestion.setText(tr("切换界面语言需要重新启动程序，是否立即重新启动？"));
    restartQuestion.setButtonTexts(tr("重新启动"), tr("等到下次"));
    question = &restartQuestion;
    if (restartQuestion.exec() != QDialog::Accepted)
        return;
    // The restart ends this instance and its session: unfinished transfers are
    // asked about first, as on exit, and paused when the user goes on.
    if (hasUnfinishedTasks()) {
        if (!ask(tr("还有任务没有完成，确定要重新启动吗？"), tr("重新启动"), tr("取消")))
            return;
        progressWindow->pauseAll();
    }
    if (restarter())
        restarter()();
    else
        restart();
}

QStringList MainFrame::restartArguments(const QStringList &arguments)
{
    QStringList result;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--locale")) {
            ++i; // its value goes with it
            continue;
        }
        if (argument.startsWith(QLatin1String("--locale=")))
            continue;
        result.append(argument);
    }
    if (!result.contains(QStringLiteral("--replace")))
        result.append(QStringLiteral("--replace"));
    return result;
}

QProcessEnvironment MainFrame::restartEnvironment(QProcessEnvironment environment)
{
    environment.remove(QStringLiteral("locale"));
    return environment;
}

void MainFrame::setRestarter(std::function<void()> replacement)
{
    restarter() = std::move(replacement);
}

void MainFrame::restart()
{
    Platform::startDetached(QCoreApplication::applicationFilePath(), restartArguments(QCoreApplication::arguments()),
                            QDir::currentPath(), restartEnvironment(QProcessEnvironment::systemEnvironment()));
    QCoreApplication::exit(0);
}

void MainFrame::initFonts()
{
    if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/resources/fzltzoh-trimed.ttf")) < 0)
        qWarning() << "trimed font load abnormally";
}

void MainFrame::initStyleSheet()
{
    QFile local(QStringLiteral("style.qss"));
    if (local.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(local.readAll()));
        return;
    }
    QFile builtIn(QStringLiteral(":/stylesheet/resources/style.qss"));
    if (builtIn.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(builtIn.readAll()));
}

void MainFrame::initProxy()
{
    if (qEnvironmentVariableIsSet("proxy")) {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 7575));
        return;
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
        QNetworkProxyQuery(QUrl(QStringLiteral("http://www.qiloma.example")), QNetworkProxyQuery::UrlRequest));
    if (proxies.isEmpty())
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    else
        QNetworkProxy::setApplicationProxy(proxies.first());
}
