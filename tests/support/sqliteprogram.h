#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <csignal>

#include <sys/types.h>

// The sqlite3 program, for tests that look at a database file from outside
// the process that writes it, or get in its way.
namespace TestSupport {

// The program's answer to the statements on the file ("|" between columns,
// one line a row, trimmed); "sqlite3 failed: <its error>" when it did not run.
// With busyMs, a file another process holds locked is waited for that long
// (one still being written or closed), not refused at once.
inline QString sqlite3(const QString &file, const QString &statements, int busyMs = 0)
{
    QStringList args{QStringLiteral("-batch")};
    if (busyMs > 0)
        args << QStringLiteral("-cmd") << QStringLiteral(".timeout %1").arg(busyMs);
    QProcess process;
    process.start(QStringLiteral("sqlite3"), args << file << statements);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ")
               + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Holds a read transaction open on the file in a sqlite3 process while it
// exists: others may still write, but no commit can take the file's exclusive
// lock (it fails once the committer's busy timeout runs out). isHeld() tells
// whether the lock was taken. A file with a write-ahead log lets writers
// commit past readers: begin "BEGIN IMMEDIATE;" there to hold the write lock,
// so that the writes of others wait and then fail.
class SqliteReadLock
{
public:
    explicit SqliteReadLock(const QString &file, const QByteArray &begin = "BEGIN;")
    {
        m_process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file});
        if (!m_process.waitForStarted(20000))
            return;
        m_process.write(begin + " SELECT 'held', count(*) FROM sqlite_master;\n");
        QByteArray output;
        while (!output.contains("held") && m_process.waitForReadyRead(20000))
            output += m_process.readAllStandardOutput();
        m_held = output.contains("held");
    }
    ~SqliteReadLock()
    {
        m_process.write("ROLLBACK;\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
        m_process.waitForFinished(20000);
    }
    SqliteReadLock(const SqliteReadLock &) = delete;
    SqliteReadLock &operator=(const SqliteReadLock &) = delete;

    bool isHeld() const { return m_held; }

private:
    QProcess m_process;
    bool m_held = false;
};

// Whether the process has stopped (state "T" in /proc/<pid>/stat).
inline bool isStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) == "T";
}

// Stops a process that writes a database (SIGSTOP) at a moment its rollback
// journal exists, so that a kill then lands inside a transaction: up to
// `tries` stops, letting it run on (SIGCONT) between them. True when it
// stands stopped with the journal there; false when it never was or it ended.
inline bool stopInsideTransaction(QProcess &writer, const QString &journal, int tries = 200)
{
    for (int i = 0; i < tries && writer.state() == QProcess::Running; ++i) {
        const pid_t pid = pid_t(writer.processId());
        ::kill(pid, SIGSTOP);
        if (!QTest::qWaitFor([pid] { return isStopped(pid); }, 20000))
            return false;
        if (QFile::exists(journal))
            return true;
        ::kill(pid, SIGCONT);
    }
    return false;
}

} // namespace TestSupport
