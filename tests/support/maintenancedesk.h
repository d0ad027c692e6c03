#pragma once

#include "support/recordedrequest.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace TestSupport {

class TestService;

// The test service's maintenance host: the pending maintenance tasks, the
// re-upload checksums and the device-check file lists it answers with, and
// the diagnostics uploads it received. Routes:
//   GET  /opin/tasks/<user>/getTasks
//   GET  /opin/tasks/<user>/UPLOAD_CHECKSUMS/getInfo
//   GET  /opin/devicecheck/<user>/getMountPointFileList/<device>/<mountpoint>
//   POST /opin/tasks/<user>/UPLOAD_CHECKSUMS/storeTaskStats  (answers 200)
//   POST /diagnostics/upload/<user>/<kind>/<file name>   (answers 200)
// Any thread may call it (one mutex guards the state).
class MaintenanceDesk
{
public:
    struct ListedFile
    {
        QString path;
        QString md5;
        qint64 size = 0;
        int deleted = 0;
    };

    void install(TestService &service);
    void clear();

    void setTasks(const QStringList &clientTasks);
    void setReuploadChecksums(const QStringList &checksums);
    void setFileList(const QString &device,
                     const QString &mountpoint,
                     const QList<ListedFile> &files);
    // The uploads received at /diagnostics/upload/..., in arrival order.
    QList<RecordedRequest> uploads() const;
    // The task statistics reports received, in arrival order.
    QList<RecordedRequest> taskReports() const;

private:
    mutable QMutex m_mutex;
    QStringList m_tasks;
    QStringList m_checksums;
    QHash<QString, QList<ListedFile>> m_lists; // "<device>/<mountpoint>"
    QList<RecordedRequest> m_uploads;
    QList<RecordedRequest> m_taskReports;
};

} // namespace TestSupport
