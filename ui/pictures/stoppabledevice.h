#pragma once
// The bytes of a picture (a file, or bytes in memory) as a read-only device
// whose reads fail once a flag is set: every image reader takes a failed read
// as a broken file and gives up, so a decode that is no longer wanted stops at
// its next read. Used on the decoding thread only; the flag may be set from any
// thread and must outlive the device.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

class StoppableDevice : public QIODevice
{
public:
    StoppableDevice(const QString &path, const std::atomic<bool> &stop);
    StoppableDevice(const QByteArray &bytes, const std::atomic<bool> &stop);
    ~StoppableDevice() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override;
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // A QFile or a QBuffer. Never handed to a reader itself: the JPEG reader
    // takes a QBuffer's bytes whole instead of reading them, and then nothing
    // could stop it.
    std::unique_ptr<QIODevice> source;
    const std::atomic<bool> &stop;
};
