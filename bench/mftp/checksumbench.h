#pragma once

// What the checksum benchmarks share: jobs through one Mftp::Checksummer, and
// md5sum over the same files.

#include "mftp/upload/checksummer.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace ChecksumBench {

// Adds every file to the service at once and waits until the last result
// is in; false when a job failed.
inline bool checksumAll(Mftp::Checksummer &service, const QStringList &files)
{
    QEventLoop loop;
    int left = files.size();
    bool ok = true;
    for (const QString &file : files) {
        service.add(file, [&](const Mftp::ChecksumResult &result) {
            ok = ok && result.error.type() == Error::NoError && result.checksum.size() == 32;
            if (--left == 0)
                loop.quit();
        });
    }
    if (left > 0)
        loop.exec();
    return ok;
}

// One md5sum over the files (names relative to folder), its output dropped.
inline bool md5sum(const QString &folder, const QStringList &files)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("md5sum"), QStringList{QStringLiteral("--")} + files);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// The timed loop of md5sum over one file of `bytes` bytes, the figure
// bytes a second.
inline void md5sumLoop(benchmark::State &state, const QString &path, qint64 bytes)
{
    const QFileInfo file(path);
    for (auto _ : state) {
        if (!md5sum(file.absolutePath(), {file.fileName()})) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * bytes);
}

} // namespace ChecksumBench
