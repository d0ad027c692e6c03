#pragma once

// A feeder on a thread of its own for the problem models' tests: what it is
// asked to emit crosses to the models as queued calls, as the managers'
// reports do (the upload-error manager on the backup thread, the transform
// index on the sync thread).

#include "upload/uploaderrormanager.h"

#include <QObject>
#include <QThread>

#include <functional>

class ProblemFeed : public QObject
{
    Q_OBJECT

public:
    ProblemFeed()
    {
        qRegisterMetaType<UploadErrorManager::UploadError>("UploadErrorManager::UploadError");
        m_thread.setObjectName(QStringLiteral("feed"));
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~ProblemFeed() override
    {
        m_thread.quit();
        m_thread.wait();
    }

    // Runs fn on the feed's thread and returns once it has run there.
    void run(const std::function<void()> &fn)
    {
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
    }

signals:
    void addedError(UploadErrorManager::UploadError err);
    void updatedError(UploadErrorManager::UploadError err);
    void clearedError(int uploadid);

private:
    QThread m_thread;
};
