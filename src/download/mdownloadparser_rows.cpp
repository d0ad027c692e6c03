// The changelog parser: from a file of a change log (or a single file) to a
// row of the job, and the batches handed to the committer.
#include "download/changelogreader.h"
#include "download/mdownloadparser.h"
#include "foundation/conflictnames.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "mftp/xml/xmlfields.h"

#include <QRegularExpression>

namespace MDownload {

namespace {

const Log::LoggerRef logger("MDLParser");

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

// Whether a blank may stand right before a "/": one of ASCII's blanks, or a
// character past ASCII, which the expression itself then judges. Most paths
// have neither, and skip the expression.
bool mayHaveBlankBeforeSlash(const QString &path)
{
    for (int i = 1; i < path.size(); ++i) {
        if (path.at(i) != QLatin1Char('/'))
            continue;
        const ushort before = path.at(i - 1).unicode();
        if (before > 0x7f || before == ' ' || (before >= '\t' && before <= '\r'))
            return true;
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
            MLOG_TRACE(logger, QStringLiteral("Ignoring deleted file %1").arg(file.remotepath));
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
    // Blanks before a "/" go: a folder name cannot end in one where restores
    // are read back.
    static const QRegularExpression blanksBeforeSlash(QStringLiteral("\\s+/"));
    if (mayHaveBlankBeforeSlash(relative))
        relative.replace(blanksBeforeSlash, QStringLiteral("/"));
    for (QChar c = first_invalid_filename_char(relative); !c.isNull();
         c = first_invalid_filename_char(relative)) {
        ++m_warning.count;
        m_warning.characters.insert(c);
        emit parseWarning(m_warning);
        relative.replace(c, QLatin1Char('_'));
        MLOG_WARN(logger,
                  QStringLiteral("Replaced character %1 with _ for file %2")
                      .arg(c)
                      .arg(file.remotepath));
        MLOG_TRACE(logger, QStringLiteral("File.rl %1").arg(relative));
    }
    if (isUnsafeName(file.name) || leavesFolder(relative))
        return QString();
    return relative;
}

void MDownloadParser::refuseRow(const SyncManagerMessage::SyncFile &file)
{
    MLOG_WARN(logger,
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
