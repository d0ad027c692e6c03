/*
 * Plays the maintenance host from canned data: a test sets tasks, checksums and file lists, and
 * the GET routes render them as XML at the time of each request. The POST routes work the other
 * way, storing the requests they receive for the test to read back. One mutex covers both
 * directions, since handlers and test may run on different threads. The routes exist only after
 * install(), but the data may be set before or after it.
 */
#include "support/maintenancedesk.h"

#include "support/testservice.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace TestSupport {

namespace {

// Escapes quotes as well as angle brackets and ampersands, then encodes as UTF-8 to suit the
// byte-array bodies.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

// The handlers capture this object, so it must outlive their use by the service. The user part of
// a path is matched but not looked at: every user gets the same answers.
void MaintenanceDesk::install(TestService &service)
{
    service.setHandler("GET",
                       QStringLiteral("/opin/tasks/[^/]+/getTasks"),
                       [this](const RecordedRequest &) {
                           QMutexLocker locker(&m_mutex);
                           QByteArray body = "<tasks>";
                           // qAsConst keeps the loop from detaching the shared list.
                           for (const QString &task : qAsConst(m_tasks))
                               body += "<clientTask>" + escaped(task) + "</clientTask>";
                           return Reply::ok(body + "</tasks>");
                       });
    service.setHandler("GET",
                       QStringLiteral("/opin/tasks/[^/]+/UPLOAD_CHECKSUMS/getInfo"),
                       [this](const RecordedRequest &) {
                           QMutexLocker locker(&m_mutex);
                           QByteArray body = "<checksums>";
                           for (const QString &checksum : qAsConst(m_checksums))
                               body += "<checksum>" + escaped(checksum) + "</checksum>";
                           return Reply::ok(body + "</checksums>");
                       });
    service.setHandler("GET",
                       QStringLiteral("/opin/devicecheck/[^/]+/getMountPointFileList/[^/]+/[^/]+"),
                       [this](const RecordedRequest &request) {
                           // The leading slash makes part 0 empty. For
                           // "/opin/devicecheck/u/getMountPointFileList/d1/m1" part 5 is "d1" and
                           // part 6 is "m1", which gives the key "d1/m1".
                           const QStringList parts =
                               QString::fromUtf8(request.path).split(QLatin1Char('/'));
                           const QString key = parts.value(5) + QLatin1Char('/') + parts.value(6);
                           QMutexLocker locker(&m_mutex);
                           QByteArray body = "<files>";
                           // A pair without a list yields an empty one, so the answer is an empty
                           // "files" element rather than an error.
                           for (const ListedFile &file : m_lists.value(key)) {
                               body += "<File deleted=\"" + QByteArray::number(file.deleted)
                                       + "\"><path>" + escaped(file.path) + "</path><md5>"
                                       + escaped(file.md5) + "</md5><size>"
                                       + QByteArray::number(file.size) + "</size></File>";
                           }
                           return Reply::ok(body + "</files>");
                       });
    service.setHandler("POST",
                       QStringLiteral("/opin/tasks/[^/]+/UPLOAD_CHECKSUMS/storeTaskStats"),
                       [this](const RecordedRequest &request) {
                           QMutexLocker locker(&m_mutex);
                           m_taskReports.append(request);
                           return Reply::ok("OK", "text/plain");
                       });
    // The pattern takes whatever follows the prefix, slashes included, so the kind and file name
    // are not checked here.
    service.setHandler("POST",
                       QStringLiteral("/diagnostics/upload/.+"),
                       [this](const RecordedRequest &request) {
                           QMutexLocker locker(&m_mutex);
                           m_uploads.append(request);
                           return Reply::ok("OK", "text/plain");
                       });
}

// Drops the canned answers and the recorded requests together; the routes stay installed and then
// answer with empty lists.
void MaintenanceDesk::clear()
{
    QMutexLocker locker(&m_mutex);
    m_tasks.clear();
    m_checksums.clear();
    m_lists.clear();
    m_uploads.clear();
    m_taskReports.clear();
}

void MaintenanceDesk::setTasks(const QStringList &clientTasks)
{
    QMutexLocker locker(&m_mutex);
    m_tasks = clientTasks;
}

void MaintenanceDesk::setReuploadChecksums(const QStringList &checksums)
{
    QMutexLocker locker(&m_mutex);
    m_checksums = checksums;
}

void MaintenanceDesk::setFileList(const QString &device,
                                  const QString &mountpoint,
                                  const QList<ListedFile> &files)
{
    QMutexLocker locker(&m_mutex);
    // The key must have the form that the file-list route builds from its path. Setting the same
    // pair again replaces its list.
    m_lists.insert(device + QLatin1Char('/') + mountpoint, files);
}

QList<RecordedRequest> MaintenanceDesk::uploads() const
{
    // The caller gets a snapshot; uploads that arrive later do not change it.
    QMutexLocker locker(&m_mutex);
    return m_uploads;
}

QList<RecordedRequest> MaintenanceDesk::taskReports() const
{
    QMutexLocker locker(&m_mutex);
    return m_taskReports;
}

} // namespace TestSupport
