#include "widgets/updaterdialog.h"

#include "libvaelstor/config.h"
#include "simpledownloader.h"
#include "utils/platform.h"
#include "utils/privatefolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

constexpr QFileDevice::Permissions installerPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser | QFileDevice::ExeUser;

} // namespace

bool compareVersion(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const int parts = qMax(left.size(), right.size());
    for (int i = 0; i < parts; ++i) {
        const qulonglong x = i < left.size() ? left[i].toULongLong() : 0;
        const qulonglong y = i < right.size() ? right[i].toULongLong() : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

UpdaterDialog::UpdaterDialog(QWidget *parent)
    : FramelessDialog(parent)
    , documentUrl(QString::fromStdString(Vaelstor::Config::updateHostUrl()) + QLatin1String(documentPath))
    , installerFolder(PrivateFolder::path())
    , launcher([](const QString &program, const QStringList &arguments, const QString &dir) {
        return Platform::startDetached(program, arguments, dir);
    })
    , quitApplication([] { QCoreApplication::exit(0); })
    , downloader(new SimpleDownloader(this))
{
    setWindowTitle(tr("检查更新"));
    // The offer may show by itself after the user's own check has shown the
    // dialog: a window manager is told from the start not to activate it (a
    // check the user starts activates it).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setText(tr("正在检查新版本..."));
    setButtonTexts(tr("确定"), tr("取消"));
}

UpdaterDialog::~UpdaterDialog() = default;

void UpdaterDialog::setState(int value)
{
    state = value;
    // Installing ends the program and its transfers: only a click installs. A
    // Return, perhaps meant for another window, leaves the offer open.
    setReturnAnswers(value != Asking);
    switch (value) {
    case Checking:
        setSingleButton(false);
        setText(tr("正在检查新版本..."));
        setButtonTexts(tr("确定"), tr("取消"));
        break;
    case Failed:
    case UpToDate:
        setSingleButton(true);
        setButtonTexts(tr("确定"), tr("取消"));
        break;
    case Asking:
        setSingleButton(false);
        setText(tr("新版本%1已下载完毕，是否安装？").arg(version));
        setButtonTexts(tr("立即安装"), tr("跳过"));
        break;
    default:
        setSingleButton(false);
        break;
    }
}

void UpdaterDialog::fetchMeta()
{
    if (state != Idle && state != Failed && state != Declined)
        return;
    setState(Checking);
    downloader->get(documentUrl, [this](const QByteArray &data) { onMetaDownloaded(data); });
}

void UpdaterDialog::onMetaDownloaded(const QByteArray &data)
{
    // A check that found nothing usable ends as failed and says so; the planned
    // retry and later checks can start again from there.
    const auto giveUp = [this] {
        setState(Failed);
        setText(tr("检查新版本失败，请稍后再试。"));
        scheduleRetry();
    };
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (document.isNull() || !document.isObject() || document.object().isEmpty()) {
        qWarning() << "invalid meta info encountered";
        giveUp();
        return;
    }
    const QJsonObject root = document.object();
    if (!root.contains(QLatin1String("channel"))) {
        giveUp();
        return;
    }

    QSettings settings;
    const QString channel = settings.value(QStringLiteral("updateChannel"), QStringLiteral("stable")).toString();
    settings.setValue(QStringLiteral("updateChannel"), channel);
    settings.sync();
    qDebug() << "update from channel" << channel;

    const QJsonArray releases = root.value(QLatin1String("channel")).toObject().value(channel).toArray();
    if (releases.isEmpty()) {
        qDebug() << "found nothing from update channel" << channel << root;
        giveUp();
        return;
    }

    // The newest release by a plain scan; of equal versions the first listed wins.
    QJsonObject release = releases.first().toObject();
    for (const QJsonValue &candidate : releases) {
        const QJsonObject other = candidate.toObject();
        if (compareVersion(other.value(QLatin1String("version")).toString(),
                           release.value(QLatin1String("version")).toString()))
            release = other;
    }
    qDebug() << release;

    const QString url = release.value(QLatin1String("url")).toString();
    const QString releaseVersion = release.value(QLatin1String("version")).toString();
    length = release.value(QLatin1String("length")).toInt();
    const QJsonObject checksum = release.value(QLatin1String("checksum")).toObject();
    md5 = checksum.value(QLatin1String("md5")).toString();
    sha1 = checksum.value(QLatin1String("sha1")).toString();

    const QString running = QCoreApplication::applicationVersion();
    const bool newer = compareVersion(releaseVersion, running);
    qDebug() << "meta info:" << root << "current info:" << running << "compare:" << (newer ? "true" : "false");
    if (!newer) {
        setState(UpToDate);
        setText(tr("已经是最新版本，无需更新。"));
        return;
    }
    version = releaseVersion;
    if (!installerSourceAcceptable(url, md5, sha1)) {
        // Nothing is downloaded nor reused: the document cannot vouch for the file.
        qWarning() << "installer source cannot be verified";
        setState(Failed);
        setText(tr("新版本%1的安装包无法校验，取消更新。").arg(version));
        scheduleRetry();
        return;
    }
    setText(tr("发现新版本%1，启动更新...").arg(version));
    installOrDownload(url);
}

void UpdaterDialog::installOrDownload(const QString &url)
{
    if (checkExistedUpdate()) {
        if (startInstaller(installerPath(), QDir::currentPath())) {
            quitApplication();
            return;
        }
        installerNotStarted(tr("启动安装包失败，取消更新。"));
        return;
    }
    setText(tr("跳过本地安装包，开始下载..."));
    downloadUpdate(url);
}

void UpdaterDialog::scheduleRetry()
{
    if (declined)
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &UpdaterDialog::fetchMeta);
    connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    timer->start(retryMs);
}

bool UpdaterDialog::installerSourceAcceptable(const QString &url, const QString &md5, const QString &sha1)
{
    const QString scheme = QUrl(url, QUrl::TolerantMode).scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && (!md5.isEmpty() || !sha1.isEmpty());
}

QString UpdaterDialog::installerPath() const
{
    if (installerFolder.isEmpty())
        return QString();
    return installerFolder + QLatin1Char('/') + QLatin1String(installerName);
}

bool UpdaterDialog::checkExistedUpdate()
{
    QFile file(installerPath());
    if (installerPath().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot open existed installer";
        setState(Failed);
        setText(tr("无法打开本地的安装包。"));
        return false;
    }
    if (!checkSum(file.readAll())) {
        qWarning() << "existed installer is not usable";
        setState(Failed);
        setText(tr("校验失败，本地的安装包可能下载不完整。"));
        return false;
    }
    return true;
}

bool UpdaterDialog::matchesRelease(const QByteArray &data, QString *failure) const
{
    // An empty body is what a failed download delivers: never an installer, even
    // when the document names no length.
    if (data.isEmpty() || data.size() != length) {
        *failure = QStringLiteral("length");
        return false;
    }
    const auto digest = [&data](QCryptographicHash::Algorithm algorithm) {
        return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
    };
    if (!md5.isEmpty() && digest(QCryptographicHash::Md5).compare(md5, Qt::CaseInsensitive) != 0) {
        *failure = QStringLiteral("md5");
        return false;
    }
    if (!sha1.isEmpty() && digest(QCryptographicHash::Sha1).compare(sha1, Qt::CaseInsensitive) != 0) {
        *failure = QStringLiteral("sha1");
        return false;
    }
    return true;
}

bool UpdaterDialog::checkSum(const QByteArray &data)
{
    setState(Verifying);
    setText(tr("正在校验新版本..."));
    QString failure;
    if (matchesRelease(data, &failure))
        return true;
    setState(Failed);
    if (failure == QLatin1String("length")) {
        qWarning() << "length does not match!";
        setText(tr("长度校验失败"));
    } else if (failure == QLatin1String("md5")) {
        qWarning() << "md5 hash does not match!";
        setText(tr("MD5校验失败"));
    } else {
        qWarning() << "sha1 hash does not match!";
        setText(tr("SHA1校验失败"));
    }
    return false;
}

void UpdaterDialog::downloadUpdate(const QString &url)
{
    setState(Downloading);
    // The document says how long the installer is: a single byte more is not
    // this release, so the download stops there rather than taking whatever
    // the host sends (it then fails the length check like any wrong length).
    downloader->getAtMost(url, qMax(length, 0), [this](const QByteArray &data) { onUpdateDownloaded(data); });
}

void UpdaterDialog::onUpdateDownloaded(const QByteArray &data)
{
    if (!checkSum(data)) {
        setState(Failed);
        setText(tr("校验失败，取消更新。"));
        scheduleRetry();
        return;
    }
    // A failed write or commit is a failure to save: the older file of that name
    // must not be the one that is offered next.
    // Written executable by its owner only: the installer is started as a program.
    QSaveFile file(installerPath());
    if (installerPath().isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size() ||
        !file.setPermissions(installerPermissions) || !file.commit()) {
        setState(Failed);
        qWarning() << "cannot save installer";
        setText(tr("无法保存安装包。"));
        scheduleRetry();
        return;
    }
    if (startInstaller(installerPath(), QDir::currentPath())) {
        quitApplication();
        return;
    }
    installerNotStarted(tr("无法启动安装包。"));
    scheduleRetry();
}

void UpdaterDialog::installerNotStarted(const QString &failure)
{
    // A skip is the user's choice, not a fault: the log and the dialog say
    // which it was.
    if (declined) {
        qInfo() << "installer not started: the user skipped the update";
        setState(Declined);
        setText(tr("已跳过新版本%1。").arg(version));
        return;
    }
    qWarning() << "starting installer failed";
    setState(Failed);
    setText(failure);
}

QStringList UpdaterDialog::installerArguments(const QString &directory)
{
    return {QStringLiteral("/SP-"),
            QStringLiteral("/silent"),
            QStringLiteral("/nocancel"),
            QStringLiteral("/CLOSEAPPLICATIONS"),
            QStringLiteral("/RESTARTAPPLICATIONS"),
            QStringLiteral("/noicons"),
            QStringLiteral("\"/dir=expand:%1\"").arg(directory)};
}

bool UpdaterDialog::startInstaller(const QString &path, const QString &directory)
{
    const QStringList arguments = installerArguments(directory);
    setState(Asking);
    // The offer comes when the installer is ready, not when the user asks:
    // unless the user's own check has the dialog open, it takes no keyboard.
    if (execWithoutActivating() != QDialog::Accepted) {
        setState(Declined);
        declined = true;
        return false;
    }
    declined = false;
    // The question may have been open for a long time: the file that runs is the
    // file that is verified now.
    QFile file(path);
    QString failure;
    if (!file.open(QIODevice::ReadOnly) || !matchesRelease(file.readAll(), &failure)) {
        qWarning() << "installer changed before it was started";
        return false;
    }
    file.close();
    // A file kept by an older run may lack the execute bit; nobody else gets any.
    if (!QFile::setPermissions(path, installerPermissions)) {
        qWarning() << "installer cannot be made executable";
        return false;
    }
    return launcher(path, arguments, directory);
}
