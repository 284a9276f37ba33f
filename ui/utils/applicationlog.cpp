#include "utils/applicationlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>

#include <cstdlib>

namespace {

struct LogState
{
    QMutex mutex;
    QTemporaryFile *file = nullptr;
    QString fileName;
    bool postRoutineAdded = false;
};

// Deliberately never destroyed: other threads may still log while static objects
// are being torn down at exit.
LogState &state()
{
    static LogState *s = new LogState;
    return *s;
}

void closeAtApplicationEnd()
{
    ApplicationLog::close();
}

} // namespace

QChar ApplicationLog::typeLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1Char('D');
    case QtWarningMsg:
        return QLatin1Char('W');
    case QtCriticalMsg:
        return QLatin1Char('C');
    case QtFatalMsg:
        return QLatin1Char('F');
    default:
        return QLatin1Char('?');
    }
}

QByteArray ApplicationLog::formatRecord(QtMsgType type, const char *file, int line, quintptr threadId,
                                        const char *function, const QDateTime &time, const QString &message)
{
    // All markers are filled in one pass, so a "%1" inside the file name, the
    // function or the message is never read as a marker again.
    const QString text = QStringLiteral("[%1](%6)@%4(%2:%3, %5):\n %7\n\n")
                             .arg(QString(typeLetter(type)), QString::fromUtf8(file ? file : ""),
                                  QString::number(line), QString::number(threadId),
                                  QString::fromUtf8(function ? function : ""), time.toString(Qt::ISODate), message);
    return text.toUtf8();
}

bool ApplicationLog::open(const QString &folder)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.file) {
        s.file->close();
        delete s.file;
        s.file = nullptr;
    }
    if (folder.isEmpty())
        return false;
    auto *file = new QTemporaryFile(QDir(folder).filePath(QStringLiteral("Nubilo_XXXXXX.log")));
    file->setAutoRemove(false);
    if (!file->open()) {
        delete file;
        return false;
    }
    s.file = file;
    s.fileName = file->fileName();
    if (!s.postRoutineAdded && QCoreApplication::instance()) {
        // Close the file while the application object is still whole rather than
        // leaving it to the runtime after main has returned.
        qAddPostRoutine(closeAtApplicationEnd);
        s.postRoutineAdded = true;
    }
    return true;
}

void ApplicationLog::close()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.file)
        return;
    s.file->close();
    delete s.file;
    s.file = nullptr;
}

bool ApplicationLog::isOpen()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.file != nullptr;
}

QString ApplicationLog::fileName()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.fileName;
}

void ApplicationLog::write(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray record =
        formatRecord(type, context.file, context.line, reinterpret_cast<quintptr>(QThread::currentThreadId()),
                     context.function, QDateTime::currentDateTime(), message);
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (s.file) {
            s.file->write(record);
            s.file->flush();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}
