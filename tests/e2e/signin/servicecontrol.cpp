/*
 * Implements ServiceControl. load reads the fixture's variable file into the process environment,
 * then the port file, the demo secrets and the journal path. The fault and captcha calls go
 * through request, a blocking HTTP exchange with the service on loopback. The journal calls read
 * the journal file directly. load must succeed first, because request builds its URL from
 * serviceBase and the journal readers use journalFile.
 */
#include "servicecontrol.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QEventLoop>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Sent as the owner of every rule set by setFaults; faultsSeen adds up the counts of rules with
// this owner only and ignores all others.
const char *const faultOwner = "signin-screens";

// A missing or unreadable file gives an empty string, the same as an empty file; callers treat
// empty as "not there".
QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

bool ServiceControl::load(QString *error)
{
    // When the variable is unset the path is empty, readFile returns empty, and load fails with
    // this reason.
    const QString envFile = qEnvironmentVariable("NUBILO_LOCALSERVICE_ENV_FILE");
    const QString variables = readFile(envFile);
    if (variables.isEmpty()) {
        *error = "no local service: " + envFile;
        return false;
    }
    for (const QString &line : variables.split('\n', Qt::SkipEmptyParts)) {
        const int equals = line.indexOf('=');
        // Lines with no '=' or starting with '=' are skipped. Only the value is trimmed, so "KEY=
        // 8080\r" exports KEY as "8080".
        if (equals > 0)
            qputenv(line.left(equals).toUtf8().constData(), line.mid(equals + 1).trimmed().toUtf8());
    }
    // Read after the export loop, so the port file's location, the demo secrets and the journal
    // path may all come from the variable file itself.
    const QString port = readFile(qEnvironmentVariable("NUBILO_LOCALSERVICE_PORT_FILE")).trimmed();
    serviceBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    demoPassword = qEnvironmentVariable("NUBILO_LOCALSERVICE_DEMO_PASSWORD");
    demoCode = qEnvironmentVariable("NUBILO_LOCALSERVICE_DEMO_CODE");
    journalFile = qEnvironmentVariable("NUBILO_LOCALSERVICE_JOURNAL");
    // Checked after assignment, so on failure the members keep whatever partial values were read.
    if (port.isEmpty() || demoPassword.isEmpty() || demoCode.isEmpty()) {
        *error = "incomplete local service fixture";
        return false;
    }
    return true;
}

QJsonDocument ServiceControl::request(const QByteArray &verb, const QString &path, const QByteArray &body, int *status)
{
    QNetworkAccessManager manager;
    QUrl url = serviceBase;
    // With no '?', indexOf gives -1 and left(-1) returns the whole path; "/_control/captcha?ick=x"
    // becomes path "/_control/captcha" and query "ick=x".
    const int query = path.indexOf('?');
    url.setPath(path.left(query));
    if (query >= 0)
        url.setQuery(path.mid(query + 1));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    // Bounded wait for the reply: the service answers in milliseconds.
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(10000);
    // The loop stops on the reply's finished signal or after 10 s on the single-shot timer,
    // whichever comes first.
    if (!reply->isFinished())
        loop.exec();
    // A timed-out request reports status 0 and a null document, so callers that compare with 200
    // fail, and faultsSeen counts 0.
    if (!reply->isFinished()) {
        reply->abort();
        delete reply;
        *status = 0;
        return QJsonDocument();
    }
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    return document;
}

bool ServiceControl::setFaults(const QJsonArray &rules)
{
    const QJsonObject document{{"owner", faultOwner}, {"rules", rules}};
    int status = 0;
    request("POST", "/_control/faults", QJsonDocument(document).toJson(QJsonDocument::Compact), &status);
    return status == 200;
}

int ServiceControl::faultsSeen()
{
    int status = 0;
    const QJsonArray rules = request("GET", "/_control/faults", QByteArray(), &status).array();
    int seen = 0;
    for (const QJsonValue &rule : rules) {
        if (rule.toObject().value("owner").toString() == faultOwner)
            seen += rule.toObject().value("seen").toInt();
    }
    return seen;
}

QString ServiceControl::captchaAnswer(const QString &ick)
{
    int status = 0;
    const QJsonDocument answer =
        request("GET", "/_control/captcha?ick=" + QUrl::toPercentEncoding(ick), QByteArray(), &status);
    // Any non-200 reply, or a reply with no "code", gives an empty answer.
    return status == 200 ? answer.object().value("code").toString() : QString();
}

qint64 ServiceControl::journalMark() const
{
    qint64 mark = 0;
    const QStringList lines = readFile(journalFile).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines)
        mark = qMax(mark, QJsonDocument::fromJson(line.toUtf8()).object().value("seq").toVariant().toLongLong());
    return mark;
}

int ServiceControl::journalCount(qint64 mark, const QString &pathEnd, qint64 userId) const
{
    int count = 0;
    const QStringList lines = readFile(journalFile).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
        // Strictly after mark, path matched by suffix, and userId equal; an entry with no userId
        // reads as 0, so it matches only userId 0.
        if (entry.value("seq").toVariant().toLongLong() > mark && entry.value("path").toString().endsWith(pathEnd)
            && entry.value("userId").toVariant().toLongLong() == userId)
            ++count;
    }
    return count;
}
