#pragma once

#include <QObject>

class QThread;

namespace Mftp {

// The worker of a checksum service: lives on the service's own thread,
// where the files are read and hashed.
class ChecksumThread : public QObject
{
    Q_OBJECT
};

// A checksum service: MD5 checksums of files, computed one at a time on a
// thread of its own. Each user creates its own; the request layer's set-up
// creates the process-wide one (Mftp::initialize). The thread starts with the
// service and runs until the process ends.
//
// For now this holds only the service's thread and worker, which the
// request layer's set-up starts; the queue of jobs, cancelling and progress
// come with the upload pipeline that uses them.
class Checksummer : public QObject
{
    Q_OBJECT

public:
    Checksummer();

    QThread *workerThread() const { return m_thread; }

private:
    ChecksumThread *m_worker;
    QThread *m_thread; // never stopped: it runs until the process ends
};

} // namespace Mftp
