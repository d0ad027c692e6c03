#pragma once

#include <QByteArray>
#include <QString>

// The reachability probe: a plain TCP connection to an IPv4 address that
// sends a minimal HTTP request and waits for the first bytes of an answer,
// independently of Qt's network stack, proxies and TLS. The content of the
// answer does not matter, only whether the exchange worked.
//
// Blocks the calling thread (callers run it on a pool thread); any number of
// probes may run at once, each with its own socket.

struct PingResult
{
    // Empty on success; otherwise the failed step's text followed directly by
    // the errno number ("connect() fail111"), or the step's time-out text.
    QString error;
    bool ok = false;
};

// Each of connect, send and receive gets this long before the probe fails.
constexpr int kPingStepTimeoutMs = 10000;

// Probes address:port (address as dotted IPv4 text).
PingResult tcp_http_ping(const QString &address,
                         quint16 port,
                         int stepTimeoutMs = kPingStepTimeoutMs);
