#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QTest>

namespace TestSupport {

// Waits until the clock has left the second in which the file at path was
// last written, with a margin for the clock's step. The backup looks again
// at a file it read in the second of its last write, or within a step of
// the write, and uploads it once more where its stamp cannot rule out a later
// write: a test that counts uploads lets its files' seconds pass first.
inline bool waitPastWriteSecond(const QString &path)
{
    const qint64 written = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    const qint64 past = (written / 1000 + 1) * 1000 + 300;
    return QTest::qWaitFor([past] { return QDateTime::currentMSecsSinceEpoch() >= past; }, 5000);
}

} // namespace TestSupport
