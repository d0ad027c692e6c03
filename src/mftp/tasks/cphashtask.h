#pragma once

#include "mftp/filemetadata.h"
#include "mftp/tasks/accountrequest.h"
#include "mftp/xml/file.h"

#include <memory>

namespace Mftp {

// The service's fully qualified class name of its exception for a duplicate
// backup root. A copy by hash refused with it is tried again.
inline constexpr char UniqueMountpointException[] =
    "com.mivra.mfs.exception.UniqueMountpointException";

// The owner's record of one copy by hash: carried by the task, handed back
// with it, and given the task's outcome by the owner.
struct CphashRequestData : RequestOutcome
{};

// Asks the service to create a file from content it already stores under the
// file's MD5 (the copy by hash), so the bytes need not be uploaded again: a
// form POST with an empty body to "/<user>" + the file's remote path with
// "cphash" = md5 and the headers "MCreated", "MModified", "MMd5", "MSize".
// Up to three renewed attempts when the service reports a duplicate root, a
// constraint violation or an internal error. Lives on the
// thread that launched it (see mftp/request/launch.h).
class CphashTask : public AccountRequest
{
    Q_OBJECT

public:
    CphashTask(const ServerPath &root,
               const FileMetaData &file,
               std::shared_ptr<CphashRequestData> data,
               MNetworkAccessManager *manager,
               QObject *parent = nullptr);

    QString describe() const override;
    Error start() override;
    QHash<QString, QString> details() const override;
    QString localPath() const override { return m_file.localPath; }
    void parseData(const QByteArray &body) override;
    bool retry() override;
    void renew() override;

    std::shared_ptr<CphashRequestData> data() const { return m_data; }
    const File &result() const { return m_result; }

    // The value of "MCreated" and "MModified" for a time in seconds since
    // 1970-01-01 UTC, earlier times negative: the ISO 8601 form in UTC with
    // the offset "+00:00" ("2024-05-01T12:34:56+00:00").
    static QByteArray timeHeader(qint64 seconds);

private:
    FileMetaData m_file;
    std::shared_ptr<CphashRequestData> m_data;
    File m_result;
};

} // namespace Mftp
