#pragma once

#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

class QFile;
class RateController;

namespace Mftp {

// The body of one file upload: a read-only device over the file that asks
// the process-wide upload rate controller (RateController) before every
// read how many bytes it may deliver. Refused, it reads nothing and waits
// for the controller's next tick to wake it (wakeReader), so the configured
// rate holds across all uploads. The path is entered in the registry of
// upload paths (upload_device_registry) while the device lives; a device
// whose path left the registry (another device on the same path was
// destroyed) fails every read, which ends its upload.
//
// Made by the uploader and handed to the HTTP layer, which reads it on the
// device's thread; the controller's wake-ups are queued to that thread.
class UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    // Reads path, sending size bytes, under the process's controller.
    UploadDevice(const QString &path, qint64 size);
    // The same under the given controller; none (null) means no limit.
    UploadDevice(const QString &path, qint64 size, RateController *controller);
    // Reads the file open as fd (borrowed; the device opens it once more)
    // from its start, under the process's controller; path names it.
    UploadDevice(int fd, const QString &path, qint64 size);
    ~UploadDevice() override;

    bool isSequential() const override;
    // Opens the file for reading (the open file given, else the path,
    // through its NFD name when the name as given fails); modes that could
    // write to it are refused.
    bool open(OpenMode mode) override;
    // Closes the file and leaves the controller; the device's own open
    // mode stays, so owners test fileIsOpen.
    void close() override;
    qint64 pos() const override;
    // The size given at construction, whatever the file's.
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    bool reset() override;
    // What the file holds beyond its position.
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;

    bool fileIsOpen() const;
    // Set by the owner when the upload is over; later reads are reported.
    void setClosed(bool closed) { m_closed = closed; }
    bool isClosed() const { return m_closed; }
    // Milliseconds since 1970 (UTC) of the last open or read.
    qint64 lastActivity() const { return m_lastActivity; }
    qint64 bytesRead() const { return m_bytesRead; }

    // When the reads went, in milliseconds since 1970 (UTC); 0 until known.
    struct Timing
    {
        qint64 lastByte = 0;
        qint64 firstRead = 0;
        qint64 firstReadBytes = 0;
        qint64 secondRead = 0;
    };
    Timing timing() const { return m_timing; }

public slots:
    // Queued by the controller's tick: tells the reader to try again when
    // the device was refused since the last wake or has delivered bytes
    // since then. Virtual so that tests can count the wake-ups.
    virtual void wakeReader();

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 m_size;
    RateController *m_controller;
    std::unique_ptr<QFile> m_file;
    int m_fd = -1; // the open file's duplicate until open() hands it to m_file
    int m_controllerId = 0;
    qint64 m_bytesRead = 0;
    qint64 m_lastWokenTotal = -1; // -1: never woken, so the first wake signals
    std::atomic<bool> m_refusedSinceWake{false};
    QString m_path;
    Timing m_timing;
    qint64 m_lastActivity = 0;
    bool m_closed = false;
};

} // namespace Mftp
