// The search of a crash report: candidate files by kind, the merge with what
// c.db remembers, and the session data.
#include "errors/crashreporter.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Crashreporter {

namespace {

using NameFilter = bool (*)(const QString &name);

// A regular file at path, not a link: a link could make the report carry
// any file of the user. A name that did not survive the listing's decoding
// names nothing and is skipped too.
bool is_plain_file(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// The plain files of dir whose names pass the filter, in listing order.
void add_files(QVector<ReportFile> &files,
               const QString &dir,
               int kind,
               quint32 time,
               NameFilter accept)
{
    const QStringList names =
        QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &name : names) {
        const QString path = dir + QLatin1Char('/') + name;
        if (accept(name) && is_plain_file(path))
            files.append(ReportFile(path, kind, time));
    }
}

bool is_crash_dump(const QString &name)
{
    return name.contains(QLatin1String("minidump_")) && name.endsWith(QLatin1String(".dmp"));
}

bool is_database(const QString &name)
{
    return name.endsWith(QLatin1String(".db"));
}

bool is_log(const QString &name)
{
    // "*.log.[1-9]": rotated logs up to the ninth.
    static const QRegularExpression rotated(
        QRegularExpression::wildcardToRegularExpression(QStringLiteral("*.log.[1-9]")));
    return name.endsWith(QLatin1String(".log")) || rotated.match(name).hasMatch();
}

// The lower-case hexadecimal MD5 of the program's own file, read in blocks
// of 4096 bytes; empty when it cannot be opened. Taken once per process:
// it describes the program that runs, also when an update replaces the file.
QString program_checksum()
{
    static const QString checksum = [] {
        QFile file(QCoreApplication::applicationFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        QCryptographicHash hash(QCryptographicHash::Md5);
        QByteArray block(4096, Qt::Uninitialized);
        qint64 got = 0;
        while ((got = file.read(block.data(), block.size())) > 0)
            hash.addData(block.constData(), int(got));
        return QString::fromLatin1(hash.result().toHex());
    }();
    return checksum;
}

SessionData build_session()
{
    SessionData session;
    const QString checksum = program_checksum();
    if (checksum.isEmpty()) {
        session.error = Error(Error::UnkownError, QStringLiteral("Could not open file"));
        return session;
    }
    session.values.insert(QStringLiteral("version_when_detected"),
                          QCoreApplication::applicationVersion());
    session.values.insert(QStringLiteral("checksum"), checksum);
    session.values.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    session.error = Error();
    session.sent = false;
    return session;
}

} // namespace

FullReport Reporter::findReports(int kindMask)
{
    FullReport report;
    QVector<ReportFile> &files = report.files;
    const QString logDir = m_dataDirectory + QStringLiteral("/log");
    if (kindMask & ReportFile::CrashDump)
        add_files(files, logDir, ReportFile::CrashDump, m_detectionTime, is_crash_dump);
    if (kindMask & ReportFile::Database) {
        for (const QString &dir : {m_dataDirectory + QStringLiteral("/db"), m_dataDirectory}) {
            if (!QFileInfo(dir).isDir()) {
                qDebug() << "database file location does not exist" << dir;
                continue;
            }
            const int before = files.size();
            add_files(files, dir, ReportFile::Database, m_detectionTime, is_database);
            // c.db is the reporter's own record, never part of a report.
            for (int i = files.size() - 1; i >= before; --i) {
                if (files.at(i).path.endsWith(QLatin1String("c.db")))
                    files.remove(i);
            }
        }
    }
    if (kindMask & ReportFile::LogFile) {
        add_files(files, logDir, ReportFile::LogFile, m_detectionTime, is_log);
        if (kindMask & ReportFile::PeerLogs) {
            // The helper programs log into the machine-wide folder; a log
            // that is not there is skipped.
            const QString machine = WhiteLabel::machineDataDir();
            for (const QString &name :
                 {QStringLiteral("VssRequester.log"), QStringLiteral("MShellExt.log")}) {
                const QString path = machine + QStringLiteral("/Mivra/") + name;
                if (is_plain_file(path))
                    files.append(ReportFile(path, ReportFile::LogFile, m_detectionTime));
            }
        }
    }

    if (!files.isEmpty()) {
        const Error opened = m_database.open();
        m_databaseOpened = true;
        if (opened.type() != Error::NoError) {
            qDebug() << "unable to open cache" << opened.toString();
            return FullReport(opened);
        }
        const QPair<QList<ReportFile>, Error> rows = m_database.list();
        if (rows.second.type() != Error::NoError) {
            qDebug() << "unable to get cache list" << rows.second.toString();
            return FullReport(rows.second);
        }
        // A file c.db knows under the same path and detection time was
        // offered before: it comes back, with what c.db holds, only while
        // no upload succeeded and attempts remain.
        QHash<QPair<QString, quint32>, ReportFile> known;
        for (const ReportFile &row : rows.first)
            known.insert(qMakePair(row.path, row.time), row);
        QVector<ReportFile> merged;
        for (const ReportFile &file : qAsConst(files)) {
            const auto row = known.constFind(qMakePair(file.path, file.time));
            if (row == known.cend())
                merged.append(file);
            else if (!row->known && row->attempts <= MaxAttempts)
                merged.append(*row);
        }
        files = merged;
    }
    report.session = build_session();
    return report;
}

} // namespace Crashreporter
