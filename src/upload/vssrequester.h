#pragma once

#include "upload/vsscopyrequest.h"

#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

#include <zmq.hpp>

namespace MVss {

// How long the shadow-copy pieces wait, in ms. Process-wide; tests shorten them.
struct Periods
{
    // For the greeting's answer on one port, and the poll step meanwhile.
    int discoveryWait = 2000;
    int discoveryStep = 10;
    // For the whole answer to a work request, and the poll step meanwhile.
    int answerWait = 300000;
    int answerStep = 1;
    // Between two tries of one copy.
    int retryDelay = 1000;
};
Periods periods();
void setPeriods(const Periods &value);

// The requester's result codes.
enum Result : int {
    NoVerdict = 0,
    CopyMade = 1,
    PartlyMade = 2,
    NoService = 3,
    LocationNotUsable = 4,
    NothingToCopy = 5,
    CopyFailed = 6,
    NotSent = 7,
    ShadowCopyFailed = 8,
    NoAnswer = 9,
    BadAnswer = 10,
};

// Where a loopback port's listener comes from: nothing listens, only this
// user or root, or someone else (too).
enum class Listener { None, Trusted, Foreign };
// Read from the kernel's TCP tables: the listening sockets that a connection
// to 127.0.0.1:port could reach.
Listener listenerOf(int port);

// Readies a request socket for the helper: lingers 0, bounds a message part,
// carries the client's identity, never reconnects on its own (a request
// after a reconnect could reach whatever listens on the port by then, which
// was never checked) and queues nothing for a connection not yet made
// ("immediate").
void prepareSocket(zmq::socket_t &socket);

// The client side of the shadow-copy helper's protocol, one request at a
// time: finds the helper on a loopback port, asks it to copy the request's
// source into the request's location and reports a result code with
// finished(). Lives on the client's worker thread and is driven only by
// queued invocations; the client reads the request and the result after
// finished(). One messaging context for its whole life; sockets linger 0.
// The connection to the helper that answered is kept for the next request.
class Requester : public QObject
{
    Q_OBJECT

public:
    explicit Requester(QObject *parent = nullptr);
    ~Requester() override;

    // The last request and its result code; read after finished(). Any thread.
    std::shared_ptr<CopyRequest> currentRequest() const;
    int resultCode() const;
    // The port the next discovery starts at. Any thread.
    int nextPort() const;
    // Ends the wait in progress at its next step (as no answer) and refuses
    // new work. Any thread.
    void stop();
    // Ends the work on the request with this id at its next step, as no
    // answer, or refuses it when it has not begun. Any thread.
    void cancel(int id);

    // Reads one part of the helper's answer to a work request: the result
    // code it gives, BadAnswer for a part that is no answer, or -1 when the
    // answer goes on. Any thread.
    static int takeAnswerPart(const QString &text);

signals:
    void finished();

public slots:
    void startChecking(std::shared_ptr<MVss::CopyRequest> request);
    void startRequestPrivate();
    void startServiceDiscovery();

private:
    enum class Greeting { Answered, Wrong, Unanswered };

    // Greets the helper on port (Trusted): true when it answered as the helper.
    bool greet(int port);
    // Greets over the socket made for port and waits for the answer; a
    // socket not fresh (kept from the last request) that cannot take the
    // greeting at once is taken for gone.
    Greeting greetOn(int port, bool fresh);
    void openSocket();
    void closeSocket();
    // Ends the request with code: the socket is closed and finished() queued.
    void end(int code);
    void setResult(int code);
    // Stopped, or the current request cancelled.
    bool halted() const;

    std::shared_ptr<CopyRequest> m_request;
    QStringList m_paths;
    QString m_location;
    zmq::context_t m_context{1};
    std::unique_ptr<zmq::socket_t> m_socket;
    // The port m_socket is connected to; 0 without a socket.
    int m_socketPort = 0;
    std::atomic<int> m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cancelled{0};
    std::atomic<int> m_requestId{0};
    // Guards m_request and m_result for the client's reads.
    mutable QMutex m_mutex;
    int m_result = NoVerdict;
};

} // namespace MVss
