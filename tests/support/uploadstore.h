#pragma once

#include "support/recordedrequest.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

namespace TestSupport {

class TestService;

// The test service's upload API: POST /files/v1/allocate and the upload
// address it hands out (POST /files/v1/upload/<n> on the service itself).
//
// An allocation whose path is stored with that MD5 gets 200; any other
// gets 202 with an upload_url and a resume_pos: what the service holds of
// that path and MD5, in whole chunks (chunkSize, 4 MiB by default), or the
// scripted position. An upload body that completes the allocation's size
// and MD5 is stored (200); any other gets 420 and nothing is stored, but a
// body cut short leaves its whole chunks held for a resume. Requests whose
// headers or JSON are wrong get 400 with a JSON error naming the fault.
// Any thread (one mutex guards the store).
class UploadStore
{
public:
    void install(TestService &service);

    void setChunkSize(qint64 bytes);
    // The resume_pos of every following 202 answer, whatever is held; unset
    // with clearScriptedResume.
    void setScriptedResume(qint64 position);
    void clearScriptedResume();
    // The upload address of every following 202 answer.
    void setScriptedUploadUrl(const QString &url);
    // Requires "Authorization: Bearer <token>" on both requests.
    void setRequiredToken(const QByteArray &accessToken);

    // The path the next 202 answer sends the upload to (for faults).
    QString nextUploadPath() const;
    // The stored content of a remote path; null when none.
    QByteArray stored(const QString &path) const;
    bool isStored(const QString &path) const;
    // Bytes held for a resume of path and MD5.
    qint64 held(const QString &path, const QString &md5) const;
    // The bytes the upload bodies carried, all uploads together.
    qint64 bodyBytesReceived() const;
    void clear();

private:
    struct Allocation
    {
        QString path;
        QString md5;
        qint64 size = 0;
        qint64 resume = 0;
    };

    Reply allocate(TestService &service, const RecordedRequest &request);
    Reply upload(const RecordedRequest &request);
    static QString heldKey(const QString &path, const QString &md5);

    mutable QMutex m_mutex; // guards every member below
    qint64 m_chunkSize = 4 * 1024 * 1024;
    qint64 m_scriptedResume = -2; // -2: none
    QString m_scriptedUploadUrl;
    QByteArray m_requiredToken;
    QHash<QString, QByteArray> m_stored;  // remote path -> content
    QHash<QString, QString> m_storedMd5;  // remote path -> MD5
    QHash<QString, QByteArray> m_held;    // heldKey -> whole chunks received
    QHash<int, Allocation> m_allocations; // upload number -> allocation
    int m_lastAllocation = 0;
    qint64 m_bodyBytes = 0;
};

} // namespace TestSupport
