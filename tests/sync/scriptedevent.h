#pragma once

// A sync event that does what its test tells it: it refuses validate or
// mayStart, answers abortEvent as scripted, sends one request on its start
// (bound to its life) and completes on command. What happened to it is kept
// in a Probe that outlives it.

#include "mftp/stub.h"
#include "sync/core/msynccontext.h"
#include "sync/events/mabstractevent.h"

#include <QAtomicInt>
#include <QString>

#include <memory>
#include <utility>

namespace SyncTest {

// A time-based (version 1) uuid of that instant (ms since 1970).
inline MUuid timeUuid(qint64 msecs)
{
    constexpr quint64 GregorianOffset = 0x01B21DD213814000ULL;
    const quint64 t = quint64(msecs) * 10000 + GregorianOffset;
    return MUuid(uint(t & 0xffffffffU),
                 ushort((t >> 32) & 0xffff),
                 ushort(((t >> 48) & 0x0fff) | 0x1000),
                 0x80,
                 0x01,
                 0x02,
                 0x03,
                 0x04,
                 0x05,
                 0x06,
                 0x07);
}

struct Probe
{
    QAtomicInt starts;
    QAtomicInt replies;
    QAtomicInt destroyed;
};

struct Script
{
    QString name = QStringLiteral("S");
    int type = MSync::UploadEventType;
    bool validate = true;
    bool mayStart = true;
    bool abortAnswer = false;
    // A request through the context's stub on start.
    bool sendsRequest = false;
    // A working file added on start.
    QString workingFile;
    MUuid uuid;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
};

inline Script named(const QString &name)
{
    Script script;
    script.name = name;
    return script;
}

// Base is MAbstractEvent, or an event class to stand in for (its own
// constructor arguments follow the script).
template<typename Base>
class Scripted : public Base
{
public:
    template<typename... Arguments>
    explicit Scripted(Script script, Arguments &&...arguments)
        : Base(std::forward<Arguments>(arguments)...)
        , m_script(std::move(script))
    {}
    ~Scripted() override { m_script.probe->destroyed.ref(); }

    bool start() override
    {
        if (this->hasStarted())
            return false;
        this->setStarted();
        m_script.probe->starts.ref();
        if (!m_script.workingFile.isEmpty())
            this->addWorkingFile(m_script.workingFile);
        if (m_script.sendsRequest && this->m_context && this->m_context->stub) {
            // The reply writes into the event: unbound, a reply after the
            // event's deletion would touch freed memory.
            this->m_context->stub->get_and_process(QStringLiteral("/x"),
                                                   this->bound([this](QByteArray, Error) {
                                                       m_replied = true;
                                                       m_script.probe->replies.ref();
                                                   }));
        }
        return true;
    }
    // The test's command: the work ended.
    void complete(bool ok)
    {
        m_ok = ok;
        emit this->eventCompleted();
    }
    bool abortEvent() override
    {
        this->setAborted();
        return m_script.abortAnswer;
    }
    QString text() const override { return m_script.name; }
    int type() const override { return m_script.type; }
    bool validate() override { return m_script.validate; }
    bool isLocal() const override { return true; }
    bool mayStart() override { return m_script.mayStart; }
    MUuid notificationUuid() const override { return m_script.uuid; }
    bool succeeded() const override { return m_ok; }

    bool replied() const { return m_replied; }

private:
    Script m_script;
    bool m_ok = false;
    bool m_replied = false;
};

// The scripted event on the base alone.
class ScriptedEvent : public Scripted<MSync::MAbstractEvent>
{
public:
    explicit ScriptedEvent(Script script)
        : Scripted<MSync::MAbstractEvent>(script, script.name)
    {}
};

} // namespace SyncTest
