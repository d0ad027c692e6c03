/*
 * Starts a named thread and moves a worker without a parent onto it, so the worker's queued slots
 * run there.
 */
#include "mftp/checksummer.h"

#include "foundation/platform/crashhandler.h"

#include <QThread>

namespace Mftp {

Checksummer::Checksummer()
    : m_worker(new ChecksumThread)
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("Checksum"));
    crash_stack_on_start(m_thread);
    m_thread->start(QThread::InheritPriority);
    m_worker->moveToThread(m_thread);
}

} // namespace Mftp
