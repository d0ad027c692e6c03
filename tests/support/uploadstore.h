#pragma once

#include "support/recordedrequest.h"
#include "support/remotetree.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class TestService;

// The test service's upload API: POST /files/v1/allocate and the upload
// address it hands out (POST /files/v1/upload/<n> on the service itself).
//
// A completed upload enters the service's remote tree as the file's next
// revision (size, MD5, the allocation's times), so listings, file records
// and downloads answer with it and the push channel tells of it. A sync
// upload, allocated at "Sync/<relative>", enters it at "/<user>/Mivra/Sync/
// <relative>", and a backup upload, allocated at "/mfs/<device>/<folder>/
// ...", at "/<user>/<device>/<folder>/...", when the tree has one account
// (stored, isStored and completedUploads name it there); with none or
// several it stays at the path allocated.
//
// An allocation whose path is stored with that MD5 gets 200; any other
// gets 202 with an upload_url and a resume_pos: what the service holds of
// that path and MD5, in whole chunks (chunkSize, 4 MiB by default), or the
// scripted position. An upload body that completes the allocation's size
// and MD5 is stored (200); any other gets 420 and nothing is stored, but a
// body cut short leaves its whole chunks held for a resume. Requests whose
// headers or JSON are wrong get 400 with a JSON error naming the fault.
// Held and stored content lives in files of the store's folder (its own
// temporary one unless set): a body is written to a new file, checked for
// size and MD5, and only then renamed to a stored file's name. Any thread
// (one mutex guards the store).
class UploadStore
{
public:
    UploadStore();
    ~UploadStore();

    // Before install: the folder of the held and stored files; with
    // spoolBodies the service writes upload bodies there as they arrive
    // instead of holding them in memory (their records carry no body).
    void setDirectory(const QString &dir, bool spoolBodies);
    // Every upload stored from now on also shows under dir + its remote path
    // without the leading "/mfs" (a hard link to the stored content, or a copy; a newer version takes
    // the name over), so that a person or a test sees the backed-up tree. A
    // path that would leave dir is not shown.
    void setPublishDirectory(const QString &dir);
    void install(TestService &service);

    void setChunkSize(qint64 bytes);
    // Upload bodies are read at most bytesPerSecond (0, the default: as fast
    // as they come), as over a slow link; before or after install, from the
    // next upload on.
    void setReadRate(qint64 bytesPerSecond);
    // The resume_pos of every following 202 answer, whatever is held; unset
    // with clearScriptedResume.
    void setScriptedResume(qint64 position);
    void clearScriptedResume();
    // The upload address of every following 202 answer.
    void setScriptedUploadUrl(const QString &url);
    // Raw JSON members (each followed by a comma) put before the members of
    // every following 202 answer: a key repeated there is given again by the
    // answer itself, which comes last; empty (the default) for none.
    void setAnswerPrefix(const QByteArray &members);
    // Requires "Authorization: Bearer <token>" on both requests.
    void setRequiredToken(const QByteArray &accessToken);

    // The path the next 202 answer sends the upload to (for faults).
    QString nextUploadPath() const;
    // The stored content of a remote path (the tree's current revision);
    // null when none.
    QByteArray stored(const QString &path) const;
    bool isStored(const QString &path) const;
    // Bytes held for a resume of path and MD5.
    qint64 held(const QString &path, const QString &md5) const;
    // The bytes the upload bodies carried, all uploads together.
    qint64 bodyBytesReceived() const;
    // Uploads stored whole and verified, per remote path, since the store
    // was made or cleared (an allocation given up before its body is none).
    QHash<QString, int> completedUploads() const;
    void clear();

private:
    struct Allocation
    {
        QString path;  // where it enters the tree
        QString asked; // the path the allocation named
        QString md5;
        qint64 size = 0;
        qint64 resume = 0;
        qint64 created = 0; // seconds since 1970
        qint64 modified = 0;
    };

    Reply allocate(TestService &service, const RecordedRequest &request);
    // True when the tree's current revision of path came from here with this MD5.
    bool holdsStored(const QString &path, const QString &md5) const;
    Reply upload(const RecordedRequest &request);
    static QString heldKey(const QString &path, const QString &md5);
    // Needs m_mutex held.
    void publish(const QString &path, const QString &file);
    // Where an allocated path lives in the tree: "Sync/<relative>" in the
    // sync area of the tree's one account, any other path as it is.
    QString treePath(const QString &path) const;
    // The stored path of that name in any letter case, else the path.
    QString spelling(const QString &path) const;
    // A new file name in the folder, with this prefix.
    QString newFile(const QString &prefix);
    static QByteArray readAll(const QString &file);

    mutable QMutex m_mutex; // guards every member below
    qint64 m_chunkSize = 4 * 1024 * 1024;
    qint64 m_scriptedResume = -2; // -2: none
    QString m_scriptedUploadUrl;
    QByteArray m_answerPrefix;
    QByteArray m_requiredToken;
    std::unique_ptr<QTemporaryDir> m_ownDir;
    QString m_dir;
    QString m_publishDir;
    bool m_spool = false;
    qint64 m_files = 0;
    RemoteTree *m_tree = nullptr;     // set by install
    TestService *m_service = nullptr; // set by install
    qint64 m_readRate = 0;
    QHash<QString, QString> m_stored; // remote path -> file of its last content
    // Case-folded remote path -> the path stored: like the service, one
    // file of a name in any letter case, kept as first spelled.
    QHash<QString, QString> m_spellings;
    QHash<QString, QString> m_held;       // heldKey -> file of the whole chunks received
    QHash<QString, int> m_completed;      // remote path -> uploads stored
    QHash<int, Allocation> m_allocations; // upload number -> allocation
    int m_lastAllocation = 0;
    qint64 m_bodyBytes = 0;
};

} // namespace TestSupport
