#pragma once

#include "foundation/error.h"
#include "mftp/xml/file.h"
#include "mftp/xml/xmlinput.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Mftp {

// One folder of a tree listing.
struct ModeListFolder
{
    QString name;
    QString path; // the folder's full path on the service, after the folder callbacks
    bool deleted = false;
    QString reserved; // left empty
};

// The result of a tree listing ("mode" "list"). Plain record, filled by
// ModeListReader and handed on through a shared pointer.
struct ModeListResult
{
    // Appends the file and counts it, with its current revision's size, as
    // deleted or not.
    void addFile(const File &file);

    std::vector<File> files; // those whose current revision is "COMPLETED"
    // The others (an upload not finished), neither in files nor counted.
    std::vector<File> incompleteFiles;
    std::vector<ModeListFolder> folders;
    int fileCount = 0;
    qint64 fileBytes = 0;
    int folderCount = 0;
    int deletedFileCount = 0;
    qint64 deletedFileBytes = 0;
    int deletedFolderCount = 0;
    int expectedFiles = 0;
    qint64 expectedBytes = 0;
    int expectedFolders = 0;
};

// Reads a tree listing chunk by chunk as it arrives: nested "folder" elements
// (a "name" attribute, an optional "deleted" attribute, a "path" child holding
// the parent's path) and "file" elements. A "file" element split across chunks
// is held until its end tag has arrived, so any split of the reply gives the
// same result. Lives on the thread of its task or sync event.
class ModeListReader
{
public:
    // Called with each folder's path, which it may rewrite, and the user name.
    using FolderCallback = std::function<void(QString &path, QString userName)>;

    ModeListReader();

    void addFolderCallback(const FolderCallback &callback);
    void setUserName(const QString &userName) { m_userName = userName; }
    // Reads as far as the data fed so far goes.
    void feed(const QByteArray &chunk);
    // The totals the service announced.
    void setExpected(int files, qint64 bytes, int folders);

    std::shared_ptr<ModeListResult> result() const { return m_result; }
    // The numbers of files and folders read equal the announced totals.
    bool countsMatch() const;
    // The document has ended: a reply cut short never gets here.
    bool isComplete() const { return m_feed.isComplete(); }
    // XmlError with the parser's text once the reply proved unreadable.
    Error error() const;
    // Bytes of the reply held until their element or token is complete.
    qsizetype heldBytes() const;

private:
    void startElement(const QXmlStreamReader &reader);
    void finishPath();
    void addFile(const QByteArray &element);

    QString m_currentElement;
    std::vector<FolderCallback> m_folderCallbacks;
    Xml::XmlFeed m_feed;
    Xml::HeldElement m_held;
    std::shared_ptr<ModeListResult> m_result;
    QString m_folderName;
    QString m_folderPath;
    bool m_folderDeleted = false;
    QString m_userName;
    // The text of the "path" element being read, until the element ends.
    QString m_pathText;
    bool m_hasPathText = false;
};

} // namespace Mftp
