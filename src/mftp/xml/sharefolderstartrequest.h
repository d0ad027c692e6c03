#pragma once

#include <QDateTime>
#include <QString>

class QXmlStreamReader;

namespace Mftp {

// The service's reply to creating a share: the share and its web page.
// Plain value, kept by the share-creation task's result record.
struct MShareFolderStartRequest
{
    MShareFolderStartRequest() = default;
    // Reads the whole reply from the stream's current token.
    explicit MShareFolderStartRequest(QXmlStreamReader &reader);

    bool ok = false;  // the reply was read without an XML error
    QString url;      // the share's web page ("webGuiRedirUrl")
    QString reserved; // not filled by the reader
    QString path;
    QString uuid;
    QString title;
    QDateTime time;
    QString host;
};

} // namespace Mftp
