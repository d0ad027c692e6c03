#pragma once

// What the local-copy benchmarks share: a large source file in a scratch
// folder, read once untimed (into the page cache, and for its MD5), and the
// standard tools' run of the same work, cp then md5sum of the copy.

#include "foundation/filebench.h"
#include "foundation/log/logger.h"
#include "mftp/checksumbench.h"
#include "support/benchmain.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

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

// The benchmark's one fixture.
inline Fixture &fixture()
{
    static Fixture made;
    return made;
}

inline void cpThenMd5sumOfFixture(benchmark::State &state)
{
    cpThenMd5sum(state, fixture());
}

// The main of a copy benchmark: makes the fixture, then runs `ours` beside
// cp and md5sum as "<name>/ours" and "<name>/cp+md5sum".
inline int run(int argc, char **argv, const std::string &name, void (*ours)(benchmark::State &))
{
    Log::setRootLevel(static_cast<int>(Log::Level::Warn));
    if (!fixture().make(QString::fromStdString(name))) {
        std::printf("%s: ours=none reference=none ratio=none (no scratch file in %s)\n",
                    name.c_str(),
                    qPrintable(FileBench::diskFolder()));
        return 1;
    }
    return MivraBench::runRatePair(argc,
                                   argv,
                                   name,
                                   "ours",
                                   ours,
                                   "cp+md5sum",
                                   cpThenMd5sumOfFixture,
                                   "B");
}

} // namespace CopyBench
