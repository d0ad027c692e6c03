#pragma once

// Fixtures shared by the file benchmarks: a scratch folder, a large file of
// known bytes, and running a standard tool.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace FileBench {

// Size of the benchmark's file: MIVRA_BENCH_FILE_MIB mebibytes, 1024 by default.
inline qint64 fileBytes()
{
    bool ok = false;
    const qint64 mebibytes = qEnvironmentVariableIntValue("MIVRA_BENCH_FILE_MIB", &ok);
    return (ok && mebibytes > 0 ? mebibytes : 1024) << 20;
}

// The folder on the ordinary disk that holds the benchmark's files:
// MIVRA_BENCH_DIR, else the system's temporary folder.
inline QString diskFolder()
{
    const QString chosen = qEnvironmentVariable("MIVRA_BENCH_DIR");
    return chosen.isEmpty() ? QDir::tempPath() : chosen;
}

// Writes a file of the given size in 1 MiB blocks of varying bytes and
// flushes it to disk.
inline bool makeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, '\0');
    for (qint64 written = 0; written < bytes; written += block.size()) {
        for (int i = 0; i < block.size(); i += 4096)
            block[i] = char(written >> 20);
        const qint64 length = qMin<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    file.flush();
    return ::fsync(file.handle()) == 0;
}

inline qint64 sizeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : -1;
}

inline dev_t deviceOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// Runs the program (looked up in PATH) with the arguments and waits for it;
// true when it exits with 0.
inline bool runTool(const QStringList &arguments)
{
    QList<QByteArray> bytes;
    for (const QString &argument : arguments)
        bytes.append(QFile::encodeName(argument));
    QVector<char *> argv;
    for (QByteArray &argument : bytes)
        argv.append(argument.data());
    argv.append(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv.first(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The timed loop of a standard tool beside our code, the figure items a
// second: each iteration runs the program with the arguments, its output
// dropped; one that fails ends the run with the error given.
inline void toolLoop(benchmark::State &state,
                     const char *failure,
                     const QString &program,
                     const QStringList &arguments,
                     qint64 items)
{
    for (auto _ : state) {
        QProcess tool;
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.start(program, arguments);
        if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit
            || tool.exitCode() != 0) {
            state.SkipWithError(failure);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

} // namespace FileBench
