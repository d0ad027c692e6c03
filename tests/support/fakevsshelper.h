#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace TestSupport {

// The helper's ports are fixed by its protocol and lie in the range the
// kernel hands out to outgoing connections: another test's connection may
// hold one for minutes. Where the process may, it takes a network of its
// own with only its loopback, up (before any thread or socket: what is
// made afterwards, children included, lives there); elsewhere it stays in
// the shared one. Once per process; true when the process has its own.
bool enterOwnLoopback();

// The shadow-copy helper's stand-in: answers the greeting and work requests
// on 127.0.0.1:port (ZeroMQ, behaving as a REP peer; its ROUTER socket also
// shows the requester's identity), writes scripted content at each request's
// destination (location + "/" + the path's file name), answers scripted
// parts and records what it got. Runs on a thread of its own; every accessor
// may be called from any thread.
class FakeVssHelper
{
public:
    // What the helper does with one work request.
    struct Script
    {
        // Content: the scripted bytes; File: the source's own bytes (a real copy).
        enum Copy { Content, Link, Nothing, File };
        // The answer's parts; empty: no answer at all.
        QList<QByteArray> answer;
        Copy copy = Content;
        QByteArray content = "copy";
        // Appends the source's path to content, so that each copy differs.
        bool withPath = false;
        // Gives the copy to this uid when 0 or more.
        int owner = -1;
    };
    struct Work
    {
        QByteArray identity;
        QByteArray keyword;
        QByteArray body;
        QString location;
        QStringList paths;
    };

    explicit FakeVssHelper(int port);
    ~FakeVssHelper();
    FakeVssHelper(const FakeVssHelper &) = delete;
    FakeVssHelper &operator=(const FakeVssHelper &) = delete;

    // Binds and starts answering; false when the port cannot be bound.
    bool start();
    void stop();
    int port() const { return m_port; }

    // What answers the greeting; empty: silence. Default: the expected text.
    void setGreetingAnswer(const QByteArray &answer);
    // For every work request once the queued scripts are used up.
    void setScript(const Script &script);
    // For the next work requests, in order.
    void queueScript(const Script &script);

    int greetings() const;
    // The connections it accepted.
    int connections() const;
    QList<QByteArray> identities() const;
    QList<Work> works() const;
    void clear();

    // A script that copies content and answers SUCCESS.
    static Script success(const QByteArray &content = "copy");

private:
    void run();
    void work(const Work &request, const Script &script);

    const int m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    void *m_context = nullptr;
    void *m_socket = nullptr;
    // Reports the ROUTER's accepted connections.
    void *m_monitor = nullptr;
    // Guards everything below.
    mutable QMutex m_mutex;
    QByteArray m_greetingAnswer;
    Script m_script;
    QList<Script> m_queued;
    int m_greetings = 0;
    int m_connections = 0;
    QList<QByteArray> m_identities;
    QList<Work> m_works;
};

} // namespace TestSupport
