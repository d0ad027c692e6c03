/*
 * Recognises uploads that need no bytes sent and starts them as a copy by checksum.
 * start_hash_copy splits the request's remote path into device, root name and the rest, joins the
 * rest to the local root, and launches a task with that path and the request's size, checksum and
 * times. When the task finishes, its error goes to done together with the request.
 */
#include "upload/hashcopy.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/cphashtask.h"

#include <QObject>

#include <cerrno>

#include <unistd.h>

namespace mupl {

namespace {

const Log::LoggerRef hashCopyLog("U");

// The service keeps the sync folder's files, whose upload paths start with
// its root name, under a device of their own.
const QString SyncRootName = QStringLiteral("Sync");
const QString SyncDeviceName = QStringLiteral("Mivra");

} // namespace

bool is_hash_copy(const uploaddata &data)
{
    if (data.checksum.isEmpty() || data.local.isEmpty())
        return false;
    const int fd = open_file_below(data.root, data.local);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Only a missing file counts. If the open fails for another reason, such as denied access, the
    // request is not taken for a copy by hash.
    return errno == ENOENT;
}

Mftp::CphashTask *start_hash_copy(const std::shared_ptr<uploadrequest> &request,
                                  MNetworkAccessManager *network,
                                  const QString &deviceName,
                                  QObject *parent,
                                  std::function<void(std::shared_ptr<uploadrequest>, Error)> done)
{
    const uploaddata &data = *request->data;
    // The upload path names the device and root, "/mfs/<device>/<root>/...",
    // or the root alone, "<root>/...", the device being the configured one,
    // or the sync folder's for its root.
    QString device = deviceName;
    QString rootName;
    QString below;
    if (data.remote.startsWith(QLatin1String("/mfs/"))) {
        device = data.remote.section(QLatin1Char('/'), 2, 2);
        rootName = data.remote.section(QLatin1Char('/'), 3, 3);
        // Section 0 is the empty text before the first slash, so "/mfs/D/R/a/b.txt" gives device
        // "D" and root "R"; 5 + 1 + 1 + 1 = 8 characters are cut, leaving "/a/b.txt".
        below =
            data.remote.mid(QStringLiteral("/mfs/").size() + device.size() + 1 + rootName.size());
    } else {
        rootName = data.remote.section(QLatin1Char('/'), 0, 0);
        below = data.remote.mid(rootName.size());
        if (rootName == SyncRootName)
            device = SyncDeviceName;
    }
    // The rest is empty or starts with "/", so it is appended to this without a separator. With no
    // root set, "R/a.txt" becomes "/R/a.txt".
    const QString localRoot = data.root.isEmpty() ? QLatin1Char('/') + rootName : data.root;
    const ServerPath root(device, rootName, localRoot);
    Mftp::FileMetaData file;
    file.localPath = localRoot + below;
    file.size = data.size;
    file.md5 = data.checksum.toLower();
    file.created = data.created;
    file.modified = data.modified;
    MLOG_TRACE(hashCopyLog,
               QStringLiteral("[%1] Copy by hash %2 => %3")
                   .arg(request->id)
                   .arg(file.md5, root.remotePath(file.localPath)));
    auto *task = Mftp::launch<Mftp::CphashTask>(root,
                                                file,
                                                std::make_shared<Mftp::CphashRequestData>(),
                                                network,
                                                parent);
    // With parent as context, the callback is dropped if parent is destroyed first. The captured
    // request stays alive until then.
    QObject::connect(task, &Mftp::CphashTask::finished, parent, [task, request, done](int) {
        const Error error = task->requestError();
        // Deferred because the task is still emitting finished here.
        task->deleteLater();
        done(request, error);
    });
    return task;
}

} // namespace mupl
