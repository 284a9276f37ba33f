#pragma once
// The program's log file. Records come from Qt's message functions on any thread
// (the GUI thread and the library's worker threads); each is formatted, written and
// flushed whole under one lock, so records of several threads never interleave.
// The state lives for the whole process and is never destroyed by the C++ runtime:
// a record that arrives late during shutdown finds a closed log and is dropped
// instead of touching a destroyed file object. Secrets are masked by the callers
// (maskSecret) before they reach a message.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

class ApplicationLog
{
public:
    // Creates a new file "Nubilo_XXXXXX.log" (unique suffix, mode 0600, created
    // exclusively) in folder and keeps it open; the file stays after the program ends.
    // A log that is already open is closed first. False when the file cannot be made.
    static bool open(const QString &folder);
    // Closes the file; later records are dropped. Called when the application object
    // goes away, and by tests.
    static void close();
    static bool isOpen();
    // Full path of the open (or last) log file.
    static QString fileName();

    // Writes one record and flushes it. Any thread; a fatal record ends the process
    // once it is on disk.
    static void write(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // One record: "[T](time)@thread(file:line, function):\n message\n\n", UTF-8.
    // The message is inserted last and unchanged, so place markers inside it stay.
    static QByteArray formatRecord(QtMsgType type, const char *file, int line, quintptr threadId,
                                   const char *function, const QDateTime &time, const QString &message);
    static QChar typeLetter(QtMsgType type);
};
