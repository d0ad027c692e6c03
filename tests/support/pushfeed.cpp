/*
 * Turns the changes a remote tree reports into JSON event texts and passes them to the push
 * server's subscribers. The listener set in attach builds each text on the reporting thread and
 * queues it; take then runs on the feed's own thread and either stores the event or hands it to
 * send. The held events and the sent texts have no lock and belong to that thread, while timeUuid
 * guards its last value with a mutex because the reporting threads call it.
 */
#include "support/pushfeed.h"

#include "support/pushserver.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QRandomGenerator>

#include <mutex>

namespace TestSupport {

namespace {

QString serverTime(qint64 seconds)
{
    return QString::fromLatin1(RemoteTree::serviceTime(seconds));
}

// Builds the D member in one of three sizes: a meta change gives its paths and its own data, a
// change without a revision its paths and the acting device, and one with a revision the file's
// fields as well.
QJsonObject payload(const RemoteTree::Change &change)
{
    QJsonObject d{{QStringLiteral("FROM"), change.from}};
    if (!change.to.isEmpty())
        d.insert(QStringLiteral("TO"), change.to);
    if (change.meta) {
        // Inserted after FROM and TO, so a data item with one of those keys would replace the
        // path.
        for (auto it = change.data.cbegin(); it != change.data.cend(); ++it)
            d.insert(it.key(), it.value());
        return d;
    }
    d.insert(QStringLiteral("actorDevice"), change.actor.device);
    if (!change.hasRevision)
        return d;
    const RemoteTree::Revision &revision = change.revision;
    d.insert(QStringLiteral("md5"), QString::fromLatin1(revision.md5));
    // Size and revision go out as JSON strings, so a large 64-bit number is not rounded to a
    // double.
    d.insert(QStringLiteral("size"), QString::number(revision.size));
    d.insert(QStringLiteral("revision"), QString::number(revision.number));
    // A time of 0 or less counts as not known and its member is left out, rather than sent as
    // 1970.
    if (revision.created > 0)
        d.insert(QStringLiteral("created"), serverTime(revision.created));
    if (revision.modified > 0)
        d.insert(QStringLiteral("modified"), serverTime(revision.modified));
    return d;
}

} // namespace

PushFeed::PushFeed(PushServer &push, QObject *parent)
    : QObject(parent)
    , m_push(push)
{}

PushFeed::~PushFeed()
{
    // The listener captures this object, so it must be gone from the tree before the members are.
    if (m_tree)
        m_tree->setListener({});
}

void PushFeed::attach(RemoteTree &tree)
{
    m_tree = &tree;
    // Runs on the service's threads under the tree's lock: the text and the
    // uuid are made there, so that the uuids grow in the tree's order.
    tree.setListener([this](const RemoteTree::Change &change) {
        const QUuid uuid = timeUuid();
        const QString text = eventText(change, uuid, QDateTime::currentMSecsSinceEpoch());
        // The held list and the sockets may not be touched from the reporting thread. With this
        // object as context, a call still queued when the feed is destroyed is discarded.
        QMetaObject::invokeMethod(
            this,
            [this, text, uuid] { take(text, uuid); },
            Qt::QueuedConnection);
    });
}

QString PushFeed::eventText(const RemoteTree::Change &change, const QUuid &uuid, qint64 msecs)
{
    const QJsonObject event{{QStringLiteral("T"),
                             change.meta ? QStringLiteral("META") : QStringLiteral("PATH")},
                            {QStringLiteral("ST"), change.type},
                            {QStringLiteral("TS"), QString::number(msecs)},
                            {QStringLiteral("U"), change.user},
                            {QStringLiteral("A"), change.actor.user},
                            {QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces)},
                            {QStringLiteral("D"), payload(change)}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("EVENT"), event}})
                                 .toJson(QJsonDocument::Compact));
}

QUuid PushFeed::timeUuid()
{
    // 100 ns steps since 1582-10-15, the start of the Gregorian calendar.
    constexpr quint64 GregorianOffset = 0x01B21DD213814000ULL;
    static std::mutex mutex;
    static quint64 last = 0;
    static const quint16 clockSequence = quint16(QRandomGenerator::global()->generate());
    // Bit 40 is the lowest bit of the node's first byte, the multicast bit, which marks a node id
    // as random rather than a network card's address.
    static const quint64 node = QRandomGenerator::global()->generate64() | (1ULL << 40);
    // A millisecond after the one before at least: the engine orders
    // notifications by the millisecond of their uuid, and of two within one
    // it keeps the first as the newest it applied.
    constexpr quint64 Millisecond = 10000;
    quint64 now = quint64(QDateTime::currentMSecsSinceEpoch()) * Millisecond + GregorianOffset;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // In a burst the uuids run ahead of the clock: three calls within one millisecond t get t,
        // t+1 and t+2.
        if (now < last + Millisecond)
            now = last + Millisecond;
        last = now;
    }
    const auto byte = [](quint64 value, int shift) {
        return uchar((value >> shift) & 0xff);
    };
    // The low part of the time comes first, then the middle, then the high 12 bits with version 1
    // above them: a time of 0x01B21DD213814000 starts the text "13814000-1dd2-11b2". 0x80 sets the
    // variant bits over the 14-bit clock sequence.
    return QUuid(uint(now & 0xffffffff),
                 ushort((now >> 32) & 0xffff),
                 ushort(((now >> 48) & 0x0fff) | 0x1000),
                 uchar(0x80 | ((clockSequence >> 8) & 0x3f)),
                 uchar(clockSequence & 0xff),
                 byte(node, 40),
                 byte(node, 32),
                 byte(node, 24),
                 byte(node, 16),
                 byte(node, 8),
                 byte(node, 0));
}

void PushFeed::hold()
{
    m_holding = true;
}

void PushFeed::release()
{
    m_holding = false;
    // The list is copied and emptied before sending, because send emits a signal whose slot may
    // call hold or dropHeld and so change m_held during the loop.
    const auto held = m_held;
    m_held.clear();
    for (const auto &event : held)
        send(event.first, event.second);
}

// A dropped event never reaches send, so its uuid does not become the LAST_UUID; later events move
// down by one index.
bool PushFeed::dropHeld(int index)
{
    if (index < 0 || index >= m_held.size())
        return false;
    m_held.removeAt(index);
    return true;
}

void PushFeed::loseHeld()
{
    m_holding = false;
    // The last held event is the newest, so its uuid alone is enough. With nothing held, the
    // LAST_UUID stays as it was, and the lost texts do not appear in sent().
    if (!m_held.isEmpty() && !m_held.last().second.isNull())
        m_push.setLastUuid(m_held.last().second);
    m_held.clear();
}

// Goes out at once even while events are held. Text that is not JSON, or has no EVENT uuid, parses
// to a null uuid and leaves the LAST_UUID alone.
void PushFeed::sendRaw(const QString &text)
{
    const QJsonObject event =
        QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("EVENT")).toObject();
    send(text, QUuid::fromString(event.value(QLatin1String("uuid")).toString()));
}

void PushFeed::take(const QString &text, const QUuid &uuid)
{
    if (m_holding)
        m_held.append({text, uuid});
    else
        send(text, uuid);
}

void PushFeed::send(const QString &text, const QUuid &uuid)
{
    // Set even when nobody is subscribed, so a client that subscribes later can tell from the
    // answer that it missed something.
    if (!uuid.isNull())
        m_push.setLastUuid(uuid);
    m_push.sendToSubscribers(text);
    m_sent.append(text);
    emit eventSent(text);
}

} // namespace TestSupport
