#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace TestSupport {

class PushFeed;
class TestService;

// The control of a running test service from outside: a test that runs the
// program as a child, or a person trying the program, changes the remote
// tree as another device would, sends or holds pushes and scripts faults.
//
// It listens on a Unix socket that only the service's user can reach (made
// user-only, then mode 0600; every connection's peer must be that user). A
// connection carries one command, {"device": name, "words": [...]} on one
// line, and gets one answer line, {"ok": bool, "text": ...}. The words:
//   put PATH TEXT | put PATH --base64 DATA    a new revision of a file
//   mkdir PATH | mv FROM TO | rm PATH          folders, moves, deletes
//   push hold | push release | push drop [N] | push send JSON
//   fault PATH status CODE [COUNT] | fault PATH reset | fault PATH stall
//   fault PATH delay MS | fault clear | release
//   liststream split|stall|cut BYTE | liststream off
// Paths name the remote tree ("/<user>/<device>/<folder>/..."): a path with
// "." or ".." sections, empty sections, control characters or no leading
// "/" is refused, and the tree keeps contents only in the service's folder.
// Lives on the thread that made it, which runs an event loop; the service
// and the feed (optional) must outlive it.
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        bool ok = false;
        QString text;
    };

    ControlChannel(TestService &service, PushFeed *feed, QObject *parent = nullptr);
    ~ControlChannel() override;

    // Listens at socketPath (an old socket there is replaced; any other file
    // is not); false with the reason in *error.
    bool listen(const QString &socketPath, QString *error);
    QString socketPath() const { return m_socketPath; }

    // Runs one command as the device would.
    Answer run(const QStringList &words, const QString &device);

    // The client's side: sends one command and waits for the answer, at most
    // timeoutMs in all. Blocking; for another process or thread.
    static Answer send(const QString &socketPath,
                       const QStringList &words,
                       const QString &device,
                       int timeoutMs = 10000);
    // True for a path of the remote tree that cannot climb out of it.
    static bool isTreePath(const QString &path);

private:
    void accept();
    void serve(QLocalSocket *socket);
    Answer runFault(const QStringList &words);
    Answer runPush(const QStringList &words);
    Answer runListStream(const QStringList &words);

    TestService &m_service;
    PushFeed *m_feed;
    QLocalServer *m_server = nullptr;
    QString m_socketPath;
};

} // namespace TestSupport
