#pragma once

#include "support/remotetree.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace TestSupport {

class PushServer;

// Tells the push server's subscribed clients of every change to a remote
// tree, as the service does: one event per change (kind, subtype, FROM and
// TO, the file's fields, the acting user and device), each with a new
// time-based uuid, sent to every subscriber, the acting client too (a client
// filters its own echoes). The subscription answer's LAST_UUID is the uuid
// of the last event sent. A test can hold events back, drop a held one, or
// send one of its own.
//
// Lives on the push server's thread; the tree reports from the service's
// threads and the events reach this thread queued, in the tree's order.
// Attached to a tree, it must be destroyed before the tree (it detaches).
class PushFeed : public QObject
{
    Q_OBJECT

public:
    explicit PushFeed(PushServer &push, QObject *parent = nullptr);
    ~PushFeed() override;

    // From now on the tree's changes come here (the tree's one listener).
    void attach(RemoteTree &tree);

    // The event text of a change, with this uuid and time (ms since 1970).
    static QString eventText(const RemoteTree::Change &change, const QUuid &uuid, qint64 msecs);
    // A new time-based (version 1) uuid, a millisecond or more later than
    // every one made before in this process.
    static QUuid timeUuid();

    // Keeps the following events back until release, which sends them in
    // their order and stops holding.
    void hold();
    void release();
    bool isHolding() const { return m_holding; }
    int heldCount() const { return m_held.size(); }
    // Drops one held event (the oldest by default); false when there is none.
    bool dropHeld(int index = 0);
    // Drops every held event and stops holding, as a push channel cut
    // quietly loses them: the service made them all, so a subscription
    // made after answers the newest one's uuid as its LAST_UUID.
    void loseHeld();
    // Sends a text of the test's own as an event; when it carries an event
    // uuid, that becomes the newest.
    void sendRaw(const QString &text);

    // The events sent so far, in order.
    QStringList sent() const { return m_sent; }

signals:
    void eventSent(const QString &text);

private:
    void take(const QString &text, const QUuid &uuid);
    void send(const QString &text, const QUuid &uuid);

    PushServer &m_push;
    RemoteTree *m_tree = nullptr;
    bool m_holding = false;
    QList<QPair<QString, QUuid>> m_held;
    QStringList m_sent;
};

} // namespace TestSupport
