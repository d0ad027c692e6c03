#pragma once

#include <QObject>
#include <QString>

namespace MSync {

// What one verified copy is asked to do: copy source to target through
// temporary (a name in target's folder), all three below the sync root
// root, expecting size bytes whose MD5 is checksum (hexadecimal, any letter
// case), and give the copy the modification time modified. A plain value,
// handed by copy to the thread that does the work.
struct CopyFileInstance
{
    QString root;
    QString source;
    QString target;
    QString temporary;
    qint64 modified = 0; // seconds since 1970
    qint64 size = 0;
    QString checksum;
};

// The outcome of one verified copy: ok when the copy stands under its target
// name. The two texts are for the caller's own notes; the copy leaves them
// empty.
struct CopyResult
{
    bool ok = false;
    QString message;
    QString detail;
};

// Copies one local file into the sync folder as a verified copy: the bytes
// are streamed in 65536-byte chunks into the temporary file and hashed on
// the way, so the source is read once; only a copy whose size and MD5 are
// what the job expects gets the job's modification time and its target
// name (never replacing a file there). A copy that does not match is
// deleted again and the target left alone. The source is opened, and the
// temporary file written, renamed and removed, from their folders opened
// below the sync root: never through a link on the way (a link or a file in
// the way of a folder fails the copy).
//
// Made for one copy on a worker of Qt's global thread pool (the copy
// event's); touches only its own job and files. Log tag "FileCopy".
class MFileCopy : public QObject
{
    Q_OBJECT

public:
    // job may be null (then the copy fails); it must outlive the copy.
    explicit MFileCopy(const CopyFileInstance *job);

    // Runs the copy; ok when the verified copy stands under its target name.
    CopyResult copy();
    // The outcome of the last copy.
    bool result() const { return m_result; }
    // "Copy <source> >> <target>", for log lines.
    QString describe() const;

private:
    bool run();

    const CopyFileInstance *m_job;
    bool m_result = false;
};

} // namespace MSync
