/*
 * Picks the icon path for a MIME type from a table built once per process. The first lookup
 * registers the compiled-in resources, fills the table and sets a flag, so later lookups go
 * straight to the hash. A miss and an unsupported size both end in a path built from the requested
 * size. The table and its flag are plain statics without a lock, which is why calls must stay on
 * one thread.
 */
#include "download/browse/mwmimetypes.h"

#include "foundation/log/logger.h"

#include <QHash>

// Outside any namespace, as the resource macro requires.
static void initBrowseImages()
{
    // The macro declares an external function; inside a namespace that declaration would name a
    // different function and fail to link.
    Q_INIT_RESOURCE(restoreui);
}

namespace {

const Log::LoggerRef mwMimeTypesLog("MimeTypes");

QHash<QString, QString> s_icons;
bool s_filled = false;

} // namespace

void mwMimeTypes::loadResources()
{
    // A local static is initialised once, so the resources are registered on the first call only,
    // whether it comes from fillTable or from outside.
    static const bool loaded = [] {
        initBrowseImages();
        return true;
    }();
    Q_UNUSED(loaded);
}

void mwMimeTypes::fillTable()
{
    loadResources();
    const QString empty = QStringLiteral(":/restore-ui/mime/empty.png");
    const QString archive = QStringLiteral(":/restore-ui/mime/utilities_file_archiver.png");
    const QString pdf = QStringLiteral(":/restore-ui/mime/pdf.png");
    const QString document = QStringLiteral(":/restore-ui/mime/document.png");
    const QString spreadsheet = QStringLiteral(":/restore-ui/mime/spreadsheet.png");
    const QString presentation = QStringLiteral(":/restore-ui/mime/presentation.png");
    const QString audio = QStringLiteral(":/restore-ui/mime/audio_x_monkey.png");
    const QString image = QStringLiteral(":/restore-ui/mime/image.png");
    const QString text = QStringLiteral(":/restore-ui/mime/txt.png");
    const QString video = QStringLiteral(":/restore-ui/mime/video.png");
    // The assignment replaces the whole table. Types mapped to the empty image still count as
    // found: application/octet-stream at size 32 gives :/restore-ui/mime/empty.png and no trace
    // line.
    s_icons = {
        {QStringLiteral("application/xml-dtd"), empty},
        {QStringLiteral("application/zip"), archive},
        {QStringLiteral("application/pdf"), pdf},
        {QStringLiteral("application/msword"), document},
        {QStringLiteral("application/vnd.ms-excel"), spreadsheet},
        {QStringLiteral("application/vnd.ms-powerpoint"), presentation},
        {QStringLiteral("application/x-iwork-keynote-sffkey"), presentation},
        {QStringLiteral("application/vnd.oasis.opendocument.text"), document},
        {QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"), spreadsheet},
        {QStringLiteral("application/vnd.oasis.opendocument.presentation"), presentation},
        {QStringLiteral("application/rtf"), empty},
        {QStringLiteral("application/octet-stream"), empty},
        {QStringLiteral("audio/ac3"), audio},
        {QStringLiteral("audio/mpeg"), audio},
        {QStringLiteral("audio/vnd.rn-realaudio"), audio},
        {QStringLiteral("audio/x-ms-wma"), audio},
        {QStringLiteral("audio/x-aiff"), audio},
        {QStringLiteral("image/gif"), image},
        {QStringLiteral("image/jpeg"), image},
        {QStringLiteral("image/png"), image},
        {QStringLiteral("image/tif"), image},
        {QStringLiteral("image/tiff"), image},
        {QStringLiteral("image/vnd.microsoft.icon"), image},
        {QStringLiteral("image/x-nikon-nef"), image},
        {QStringLiteral("application/xhtml+xml"), text},
        {QStringLiteral("text/css"), text},
        {QStringLiteral("text/html"), text},
        {QStringLiteral("text/javascript"), text},
        {QStringLiteral("text/plain"), text},
        {QStringLiteral("application/json"), text},
        {QStringLiteral("text/xml"), text},
        {QStringLiteral("video/mp4"), video},
        {QStringLiteral("video/mpeg"), video},
        {QStringLiteral("video/quicktime"), video},
        {QStringLiteral("video/x-ms-wmv"), video},
        {QStringLiteral("video/x-msvideo"), video},
    };
}

QString mwMimeTypes::iconFor(const QString &mime, int size)
{
    if (!s_filled) {
        fillTable();
        s_filled = true;
    }
    if (size == 32 || size == 128) {
        // The match is exact and case-sensitive: "text/html" is found, but "Text/HTML" or
        // "text/html; charset=utf-8" is not.
        const auto found = s_icons.constFind(mime);
        if (found != s_icons.constEnd())
            return found.value();
    }
    MLOG_TRACE(mwMimeTypesLog,
               QStringLiteral("Did not find mime icon for %1 %2").arg(mime).arg(size));
    // Here the size becomes a directory of the path: image/png at size 64 skips the table and
    // gives :/restore-ui/mime/64/empty.png.
    return QStringLiteral(":/restore-ui/mime/%1/empty.png").arg(size);
}
