#pragma once

#include "foundation/platform/descriptor.h"
#include "mftp/filemetadata.h"
#include "mftp/request/networkrequest.h"
#include "mftp/upload/md5pipe.h"

#include <QBasicTimer>
#include <QFile>

namespace Mftp {

// Fetches one revision of one file into a local file: resumes from a part
// already on disk, writes each chunk as it arrives (paced by the download
// rate controller), verifies the result against the expected size and MD5,
// and gives the file its modification time. The local file is removed after
// a failed verification (unless KeepOnFailure) and when the service no
// longer has the file; after any other failure the part stays, so that the
// next download of the same file resumes from its end.
//
// By convention the local path is the target with ".mivraclouddownload"
// appended; the caller renames the finished file. The task never writes
// under the target itself: when the file system refuses the long name, it
// writes to a short hidden name in the same folder instead (see
// suffixDropped), the same name for the same target, so that a later
// download resumes there. A file that does not exist yet (or is started
// over) is opened empty; the verification compares what is on disk.
//
// With a root (FileMetaData::root) the task stays inside that folder: its
// folders are made and opened from a descriptor of the root, refusing a link
// or a file at every level (the root itself too, for a restore, whose folder
// must also still be the one of FileMetaData::rootIdentity); the file is
// created with O_EXCL, and an entry already at its name is taken up only
// with the Resume flag (or, in a sync folder, the part's own record) and
// only when it is a regular file of this user's with one link; anything
// else is refused (PermissionDenied) and left as it is (InSyncFolder tells
// what a sync download does instead). A restore's file is the user's alone
// (0600), whatever the umask: the service keeps no permissions, and a file
// restored from a private one must not become readable by other accounts;
// a sync download's file gets the modes of any new file of the user's.
//
// The expected size comes from the service: a size below 0 or past
// MaxFileSize is refused at start, before anything is sent or touched.
//
// Progress goes out at most once per ProgressIntervalMs while bytes arrive,
// the latest figure at the end of each interval in which more came, and the
// final one when the body ends; never after the task finished.
//
// Lives on the thread that launched it, which must run an event loop; it
// hashes an existing part a piece per event, so an abort can arrive.
class DownloadTask : public NetworkRequest
{
    Q_OBJECT

public:
    enum Flag {
        StartOver = 2,     // remove any existing local file first
        KeepOnFailure = 4, // keep the local file when the verification fails
        // With a root: the requester recorded that a try of its own may have
        // left the part at the local path, which may then be resumed.
        Resume = 8,
        // The root is a sync folder, which the sync engine keeps: it is not
        // made when missing, and the requester keeps no record of its tries.
        // A part at the local path is resumed only when its own record says
        // that this program made it (PartRecord), started over when it is a
        // regular file of this user's without one, and stepped around (the
        // download goes to the short hidden name) when it is a link or
        // anything else that is not this user's part.
        InSyncFolder = 16,
    };

    // The suffix of files still being downloaded.
    static QString temporarySuffix() { return QStringLiteral(".mivraclouddownload"); }
    // The short hidden name the task writes to when the file system refuses
    // the temporary path (the target with the suffix) as too long: in the
    // same folder, the same for the same target, still ending in the suffix.
    static QString shortTemporaryPath(const QString &temporaryPath);
    // Consecutive failed writes after which the download gives up.
    static constexpr int WriteAttempts = 20;
    // The largest expected size taken (1 EiB): past any volume, and far
    // enough from the limit of qint64 that sums with it cannot overflow.
    static constexpr qint64 MaxFileSize = qint64(1) << 60;
    // The shortest time between two progress reports while bytes arrive.
    static constexpr int ProgressIntervalMs = 50;

    DownloadTask(const QString &remotePath,
                 const FileMetaData &metadata,
                 MNetworkAccessManager *manager,
                 DownloadRateController *rateController,
                 int flags = 0,
                 QObject *parent = nullptr);
    ~DownloadTask() override;

    QString describe() const override;
    Error start() override;
    void addData(const QByteArray &chunk) override;
    void parseData(const QByteArray &body) override;
    void afterReply() override;
    bool retry() override;
    void renew() override;

    // The metadata; after a dropped suffix its local path is the file written.
    FileMetaData metadata() const { return m_metadata; }
    // True when the name with the suffix was too long and the file went to
    // the short hidden name of metadata().localPath, which the caller renames.
    bool suffixDropped() const { return m_suffixDropped; }
    // Bytes in the local file so far, the resumed part included.
    qint64 position() const { return m_position; }
    // The byte offset asked of the service by the latest send.
    qint64 resumeOffset() const { return m_resumeOffset; }

public slots:
    void prepareDownload();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QString remotePath() const;
    Error sendFrom(qint64 offset);
    // Start-over and oversized removals, the folder and the free space for
    // the current local path; exists tells whether a part stays to resume.
    Error prepareLocalFile(bool *exists);
    // Opens the local path, empty unless resuming; nameTooLong is set when
    // the file system refused the name's length.
    Error openLocalFile(bool resume, bool *nameTooLong);
    // openLocalFile's way below a root: makes and opens the folders, then
    // creates the file or takes up a part of its own; exists as in
    // prepareLocalFile.
    // nameTaken is set when an entry the task may not touch is at the name,
    // which a sync download steps around.
    Error openBeneathRoot(bool *exists, bool *nameTooLong, bool *nameTaken);
    // The refusal of an entry in the way below the root, logged.
    Error refuse(const QString &why);
    // Moves the local path to the short hidden name, once, because the name
    // was too long or taken; false when the path has no suffix to drop or
    // was moved already.
    bool useShortName(bool nameTaken);
    // The expected size with the room a download wants beyond it.
    qint64 bytesNeeded() const;
    // Writes the whole chunk or records why it cannot (m_writeError).
    void write(QByteArray data);
    // A reply of 200 to a range request carries the whole file: start over.
    void restartIfRangeIgnored(int status);
    // Reports the position now, or at the end of the running interval.
    void reportProgress();
    // Reports the position at once and drops any report still due.
    void reportFinalProgress();
    void verify();
    void setModificationTime();
    void removeLocalFile(const QString &why);
    // Removes the local file (below a root: its name in the folder opened
    // at the start); true when it is gone.
    bool removePart();

    FileMetaData m_metadata;
    QString m_localPath;
    Error m_writeError;
    int m_flags;
    QString m_remotePath;
    QFile m_file;
    // Below a root: the folder of the local file (O_PATH) and its name there.
    Platform::Descriptor m_folder;
    QByteArray m_name;
    bool m_madePart = false; // this task made or took up the file below its root
    Md5Pipe m_hash; // hashes what was written while the next chunk arrives
    qint64 m_position = 0;
    qint64 m_resumeOffset = 0;
    bool m_suffixDropped = false;
    // Set by the first chunk of each attempt, once the range was checked.
    bool m_rangeChecked = false;
    // Runs for ProgressIntervalMs after each report; bytes written meanwhile
    // leave a report due at its end.
    QBasicTimer m_progressInterval;
    bool m_progressDue = false;
};

} // namespace Mftp
