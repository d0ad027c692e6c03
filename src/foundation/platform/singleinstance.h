#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running instance per user and edition, and messages from a later start
// to the running one.
//
// A lock file in the user's runtime folder (see runtimeDir) decides who runs: the first
// process to take it is the running instance; a lock left by a process that
// no longer exists is taken over. The running instance listens on a local
// socket beside the lock, reachable only by this user; a later start connects
// to it, sends one text and waits for the answer.
//
// Lives on the GUI thread and needs its event loop to receive messages; owned
// by the application object.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // id names the instance (user and edition); it becomes part of the lock
    // and socket file names, so only letters, digits, "-", "_" and "." stay.
    explicit SingleInstance(const QString &id, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another process holds the lock: this one is a later start.
    bool isRunning() const { return !m_primary; }

    // Sends text to the running instance and waits, at most timeoutMs in all,
    // for it to confirm the message. False when there is no running instance,
    // it cannot be reached in time, or this process is the running one.
    bool sendMessage(const QString &message, int timeoutMs = 5000);

    // The runtime folder that holds the lock and the socket: $XDG_RUNTIME_DIR
    // when it is a folder of this user that only this user may enter (0700),
    // else "<id>-runtime" in the user's cache folder, created 0700.
    static QString runtimeDir(const QString &id);
    QString lockPath() const;
    QString serverPath() const;

    // The largest message accepted, in bytes of UTF-8.
    static constexpr int kMaxMessageBytes = 64 * 1024;

signals:
    void messageReceived(const QString &message);

private:
    void listen();
    void onNewConnection();
    void readMessage(QLocalSocket *socket);

    QString m_id;
    QString m_dir; // runtimeDir(m_id), asked once
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
};
