#pragma once
// What the sign-in flow tests need of the running local service: its endpoints
// (handed over by the CTest fixture), the demo secrets, fault rules, the captcha
// answer and the request journal. Requests go to 127.0.0.1 only. GUI thread only.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

class ServiceControl
{
public:
    // Reads the fixture's files and exports the program's endpoint variables into
    // this process's environment. False (with a reason) when the service is absent.
    bool load(QString *error);

    QUrl base() const { return serviceBase; }
    QString password() const { return demoPassword; }
    QString code() const { return demoCode; }

    // Replaces this test's fault rules (an empty array clears them).
    bool setFaults(const QJsonArray &rules);
    // How many requests this test's fault rules have seen arrive (counted on
    // arrival, before any delay).
    int faultsSeen();
    // The answer to the captcha whose image set the given "ick" cookie.
    QString captchaAnswer(const QString &ick);

    // The highest journal sequence number so far.
    qint64 journalMark() const;
    // Requests journalled after mark whose path ends with pathEnd, for one user.
    int journalCount(qint64 mark, const QString &pathEnd, qint64 userId) const;

private:
    QJsonDocument request(const QByteArray &verb, const QString &path, const QByteArray &body, int *status);

    QUrl serviceBase;
    QString demoPassword;
    QString demoCode;
    QString journalFile;
};
