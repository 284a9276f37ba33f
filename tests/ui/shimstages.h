#pragma once
// What the user played inside the program (pickandexit_shim) says it reached,
// read from the program's standard output as it comes: each "stage: ..."
// line, and when it was seen, on a clock started with this object; when the
// program ended; and what it wrote on its standard error. A test waits for
// each stage with its own bound (WAIT_FOR_STAGE), and a stall names the stage
// the user got stuck after. GUI thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVector>
#include <QtTest>

class ShimStages : public QObject
{
public:
    explicit ShimStages(QProcess *process)
        : process(process)
    {
        clock.start();
        connect(process, &QProcess::readyReadStandardOutput, this, &ShimStages::read);
        connect(process, &QProcess::readyReadStandardError, this,
                [this] { errors += this->process->readAllStandardError(); });
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
            read();
            errors += this->process->readAllStandardError();
            endedMs = clock.elapsed();
        });
        read(); // whatever came before
    }

    // Whether the user said it reached stage: a line "stage: <stage>", or one
    // that goes on after it ("stage: picked /path").
    bool seen(const QString &stage) const { return at(stage) >= 0; }
    // When stage was first seen, in milliseconds on the clock; -1 when not yet.
    qint64 at(const QString &stage) const
    {
        for (const Seen &line : lines)
            if (line.stage == stage || line.stage.startsWith(stage + QLatin1Char(' '))
                || line.stage.startsWith(stage + QLatin1Char(':')))
                return line.atMs;
        return -1;
    }
    bool ended() const { return endedMs >= 0; }
    // When the program ended, on the clock; -1 while it runs.
    qint64 endedAt() const { return endedMs; }
    QByteArray standardError() const { return errors; }

    // Whether no more stages will come: the program ended, or the user gave up.
    bool over() const { return ended() || seen(QStringLiteral("gave up")); }

    // Why stage did not come: the last stage seen, the stages before it (a
    // stage said again and again once, with its count), and how the program
    // stands.
    QString stalledBefore(const QString &stage, int waitedMs) const
    {
        QStringList said;
        for (int i = 0; i < lines.size();) {
            int same = i + 1;
            while (same < lines.size() && lines.at(same).stage == lines.at(i).stage)
                ++same;
            said << (same - i == 1 ? QStringLiteral("%1 (%2 ms)").arg(lines.at(i).stage).arg(lines.at(i).atMs)
                                   : QStringLiteral("%1 (%2 times, %3 to %4 ms)")
                                         .arg(lines.at(i).stage)
                                         .arg(same - i)
                                         .arg(lines.at(i).atMs)
                                         .arg(lines.at(same - 1).atMs));
            i = same;
        }
        const QString last = lines.isEmpty() ? QStringLiteral("none") : lines.constLast().stage;
        const QString state = ended() ? QStringLiteral("the program ended (exit code %1)").arg(process->exitCode())
                                      : QStringLiteral("the program still runs");
        return QStringLiteral("no stage \"%1\" (waited at most %2 ms); last stage seen: %3; all: [%4]; %5; its errors: %6")
            .arg(stage)
            .arg(waitedMs)
            .arg(last, said.join(QStringLiteral(", ")), state, QString::fromLocal8Bit(errors.right(2000)));
    }

private:
    struct Seen
    {
        QString stage;
        qint64 atMs;
    };

    void read()
    {
        pending += process->readAllStandardOutput();
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("stage: "))
                lines.append({QString::fromLocal8Bit(line.mid(7)), clock.elapsed()});
        }
    }

    QProcess *process;
    QElapsedTimer clock;
    QByteArray pending;
    QVector<Seen> lines;
    QByteArray errors;
    qint64 endedMs = -1;
};

// Waits up to ms for the user in the program to say it reached stage; fails
// naming the last stage it did reach, at once when the program ends or the
// user gives up first. A plain wait: a stall costs its bound and no more.
#define WAIT_FOR_STAGE(stages, stage, ms)                                                                            \
    do {                                                                                                             \
        (void)QTest::qWaitFor([&] { return (stages).seen(QStringLiteral(stage)) || (stages).over(); }, ms);          \
        QVERIFY2((stages).seen(QStringLiteral(stage)),                                                               \
                 qPrintable((stages).stalledBefore(QStringLiteral(stage), ms)));                                     \
    } while (false)
