#pragma once

#include <QByteArray>
#include <QString>

// Canonical text forms of the reply records, so that two readings of the same
// reply can be compared field by field (tests and fuzz targets).
namespace Mftp {
struct User;
struct Folder;
struct File;
struct Mountpoint;
struct ErrorReply;
class SharedFolderInfo;
struct MShareFolderStartRequest;
struct Channel;
struct LinksByCustomerGroupResult;
struct LinksByUsernameResult;
struct ModeListResult;
struct ModeListStreamResult;
} // namespace Mftp

namespace Dump {

QString user(const Mftp::User &user);
QString folder(const Mftp::Folder &folder);
QString file(const Mftp::File &file);
QString mountpoint(const Mftp::Mountpoint &mountpoint);
QString errorReply(const Mftp::ErrorReply &reply);
QString sharedFolder(const Mftp::SharedFolderInfo &info);
QString shareCreated(const Mftp::MShareFolderStartRequest &reply);
QString channel(const Mftp::Channel &channel);
QString links(const Mftp::LinksByCustomerGroupResult &links);
QString links(const Mftp::LinksByUsernameResult &links);
QString modeList(const Mftp::ModeListResult &result);
QString modeListStream(const Mftp::ModeListStreamResult &result);

// The incremental readers, fed with data split at the given chunk size
// (0: the whole data at once), each result as text.
QString readFileList(const QByteArray &data, int chunkSize);
QString readModeList(const QByteArray &data, int chunkSize);
QString readModeListStream(const QByteArray &data, int chunkSize);
QString readSharedFolderList(const QByteArray &data, int chunkSize);

} // namespace Dump
