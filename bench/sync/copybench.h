#pragma once

// What the local-copy benchmarks share: a large source file in a scratch
// folder, read once untimed (into the page cache, and for its MD5), and the
// standard tools' run of the same work, cp then md5sum of the copy.

#include "foundation/filebench.h"
#include "mftp/checksumbench.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

#include <benchmark/benchmark.h>

namespace CopyBench {

struct Fixture
{
    std::unique_ptr<QTemporaryDir> folder;
    QString source;
    QString target;
    qint64 size = 0;
    QString checksum;

    // Makes the source of FileBench::fileBytes() bytes; false when the
    // scratch folder or the file cannot be made.
    bool make(const QString &name)
    {
        folder = std::make_unique<QTemporaryDir>(FileBench::diskFolder()
                                                 + QStringLiteral("/mivra-bench-") + name
                                                 + QStringLiteral("-XXXXXX"));
        source = folder->filePath(QStringLiteral("large.bin"));
        target = folder->filePath(QStringLiteral("copy.bin"));
        size = FileBench::fileBytes();
        QFile file(source);
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (!folder->isValid() || !FileBench::makeFile(source, size)
            || !file.open(QIODevice::ReadOnly) || !md5.addData(&file))
            return false;
        checksum = QString::fromLatin1(md5.result().toHex());
        return true;
    }
};

// cp of the source to the target, then md5sum of the copy; the copy removed
// untimed after each iteration.
inline void cpThenMd5sum(benchmark::State &state, const Fixture &fixture)
{
    for (auto _ : state) {
        if (!FileBench::runTool({QStringLiteral("cp"), fixture.source, fixture.target})
            || !ChecksumBench::md5sum(QFileInfo(fixture.target).absolutePath(),
                                      {QFileInfo(fixture.target).fileName()})) {
            state.SkipWithError("cp or md5sum failed");
            break;
        }
        state.PauseTiming();
        QFile::remove(fixture.target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * fixture.size);
}

} // namespace CopyBench
