#pragma once

#include "foundation/error.h"
#include "mftp/xml/sharedfolder.h"
#include "mftp/xml/xmlinput.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Mftp {

// Reads the list of the user's shared folders chunk by chunk as it arrives:
// every complete "sharedFolder" element becomes a SharedFolderInfo whose path
// is rewritten into the user's own sync tree and whose local path is relative
// ("/Photos/2019"; SharedFolderInfo::prefixLocalPath gives it a root). An
// element split across chunks is held until its end tag has arrived. Lives on
// the thread of its task; the result is handed on after the last chunk.
class SharedFolderListReader
{
public:
    SharedFolderListReader();

    // The signed-in user's name; set by the owner before the first chunk.
    void setUserName(const QString &userName) { m_userName = userName; }
    // Reads as far as the data fed so far goes.
    void feed(const QByteArray &chunk);

    std::shared_ptr<SharedFolderList> result() const { return m_result; }
    // XmlError with the parser's text once the reply proved unreadable.
    Error error() const;
    // The document has ended: a reply without its end is no whole list.
    bool isComplete() const { return m_feed.isComplete(); }
    // Bytes of the reply held until their element or token is complete.
    qsizetype heldBytes() const;

private:
    Xml::XmlFeed m_feed;
    Xml::HeldElement m_held;
    std::shared_ptr<SharedFolderList> m_result;
    QString m_userName;
};

} // namespace Mftp
