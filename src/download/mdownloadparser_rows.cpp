// The changelog parser: from a file of a change log (or a single file) to a
// row of the job, and the batches handed to the committer.
#include "download/changelogreader.h"
#include "download/mdownloadparser.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/xml/xmlfields.h"

namespace MDownload {

namespace {

const Log::LoggerRef downloadParserRowsLog("MDLParser");

// A name that would not stay one section below its folder.
bool isUnsafeName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
           || name.contains(QLatin1Char('/')) || name.contains(QChar(0));
}

// A path below the restore folder with a section that is empty, "." or "..".
bool leavesFolder(const QString &relative)
{
    // Each section, between "/"s, read in place: a job holds millions.
    const QChar *const text = relative.constData();
    const int size = relative.size();
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        if (i < size && text[i] != QLatin1Char('/')) {
            if (text[i].isNull())
                return true;
            continue;
        }
        const int length = i - start;
        if (length == 0
            || (length <= 2 && text[start] == QLatin1Char('.')
                && (length == 1 || text[start + 1] == QLatin1Char('.'))))
            return true;
        start = i + 1;
    }
    return false;
}

} // namespace

void MDownloadParser::offerFile(MChangeLogRequest *request, SyncManagerMessage::SyncFile &file)
{
    if (request->failed || file.state != SyncManagerMessage::SyncFile::Completed)
        return;
    if (file.deleted) {
        bool wanted = false;
        for (const QString &root : qAsConst(m_deletedRoots))
            wanted = wanted || is_path_inside(root, file.remotepath);
        if (!wanted) {
            MLOG_TRACE(downloadParserRowsLog,
                       QStringLiteral("Ignoring deleted file %1").arg(file.remotepath));
            return;
        }
    }
    // Only what lies inside the requested folder, at a "/" boundary.
    const QString &base = request->reader->basePath();
    if (!is_path_inside(base, file.remotepath))
        return;
    addRow(file, base);
}

QString MDownloadParser::relativePath(const SyncManagerMessage::SyncFile &file, const QString &base)
{
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    QString relative;
    if (slash >= 0) {
        const QStringRef last = base.midRef(slash + 1);
        const QStringRef tail = file.remotepath.midRef(base.size());
        relative.reserve(last.size() + tail.size());
        relative.append(last).append(tail);
    } else {
        relative = base;
    }
    // Names are kept as stored: on Linux any character but "/" and NUL is
    // part of a name, and a changed name would land beside the user's own
    // file of the stored name. Names that cannot be one are refused below.
    if (isUnsafeName(file.name) || leavesFolder(relative))
        return QString();
    return relative;
}

void MDownloadParser::refuseRow(const SyncManagerMessage::SyncFile &file)
{
    MLOG_WARN(downloadParserRowsLog,
              QStringLiteral("Refused file %1: its name would leave the restore folder")
                  .arg(file.remotepath));
    ++m_warning.files;
    Mftp::Xml::addSaturating(m_warning.bytes, qMax<qint64>(file.size, 0));
    emit parseWarning(m_warning);
}

bool MDownloadParser::addRow(const SyncManagerMessage::SyncFile &file, const QString &base)
{
    const QString relative = relativePath(file, base);
    if (relative.isEmpty()) {
        refuseRow(file);
        return false;
    }
    DownloadJobDatabase::File row;
    row.filename = file.name;
    row.uri = file.remotepath;
    row.relativeuri = relative;
    row.checksum = file.md5;
    row.bytes = qMax<qint64>(file.size, 0);
    row.modified = file.modified;
    row.created = file.created;
    row.revision = file.revision;
    row.status = DownloadJobDatabase::File::Queued;
    row.attempts = 0;
    row.lastAttempt = false;

    m_job.longestPath = qMax(m_job.longestPath, relative.size());
    if (m_batch.isEmpty())
        m_batch.reserve(100, 100 * 128); // a batch's rows and their usual texts
    m_batch.append(row);
    ++m_fileCount;
    Mftp::Xml::addSaturating(m_byteCount, row.bytes);
    if (m_fileCount % 100 == 0)
        handBatch();
    return true;
}

} // namespace MDownload
