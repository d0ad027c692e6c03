#pragma once

#include "foundation/error.h"
#include "mftp/xml/file.h"
#include "mftp/xml/xmlinput.h"

#include <QByteArray>
#include <QList>

#include <memory>

namespace Mftp {

// The incomplete uploads below a path, in document order.
using FileList = QList<File>;

// Reads the incomplete-files listing ("mode" "ic") chunk by chunk as it
// arrives: every complete "file" element becomes a File. An element split
// across chunks is held until its end tag has arrived. Lives on the thread of
// its task; the result is handed on through the shared pointer after the last
// chunk.
class FileListReader
{
public:
    FileListReader();

    // Reads as far as the data fed so far goes.
    void feed(const QByteArray &chunk);

    std::shared_ptr<FileList> result() const { return m_result; }
    // XmlError with the parser's text once the reply proved unreadable.
    Error error() const;
    // Bytes of the reply held until their element or token is complete.
    qsizetype heldBytes() const;

private:
    Xml::XmlFeed m_feed;
    Xml::HeldElement m_held;
    std::shared_ptr<FileList> m_result;
};

} // namespace Mftp
