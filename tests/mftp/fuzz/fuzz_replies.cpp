// Fuzz target of the complete-reply readers: error body, shares, share
// token, links and the update channel.
#include "fuzz/fuzzinput.h"
#include "mftp/token/mtoken.h"
#include "mftp/xml/channel.h"
#include "mftp/xml/errorreply.h"
#include "mftp/xml/linkreplies.h"
#include "mftp/xml/sharedfolder.h"
#include "mftp/xml/sharefolderstartrequest.h"
#include "mftp/xml/xmlinput.h"
#include "recorddump.h"

#include <QDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzInput(data, size);
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        const Mftp::ErrorReply reply(reader);
        // A body that could not be read always says why.
        if (reader.hasError()
            && (reply.reason != QLatin1String("client-xml-parse-error") || reply.message.isEmpty()))
            abort();
    }
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        while (!reader.atEnd() && !reader.isStartElement())
            reader.readNext();
        const QString root = QStringLiteral("/home/anna/Sync");
        Mftp::SharedFolderInfo info(reader, root, QStringLiteral("anna"));
        info.isDeleteSuccess();
        // A local path always lies inside the local root.
        if (!info.localPath.isEmpty()
            && !QDir::cleanPath(info.localPath).startsWith(root + QLatin1Char('/'))) {
            fprintf(stderr, "escaped: %s\n", qPrintable(info.localPath));
            abort();
        }
        if (info.error.type() != Error::NoError && !info.localPath.isEmpty())
            abort();
    }
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        Dump::shareCreated(Mftp::MShareFolderStartRequest(reader));
    }
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        const Mftp::Channel channel(reader);
        channel.toString();
    }
    {
        QXmlStreamReader reader;
        Mftp::setReplyBody(reader, input);
        const MToken token(reader);
        // Valid exactly when the reply read without an error.
        if (token.valid == reader.hasError())
            abort();
    }
    Dump::links(Mftp::LinksByCustomerGroupResult(input));
    Dump::links(Mftp::LinksByUsernameResult(input));

    // The path rewrite and the local path check on the raw input as a path.
    QString path = QString::fromUtf8(input);
    Mftp::toOwnSyncRoot(path, QStringLiteral("anna"));
    return 0;
}
