#pragma once

#include "foundation/error.h"
#include "mftp/xml/pushparser.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace Mftp {

// One file of a streamed listing.
struct ModeListStreamFile
{
    QString path; // the folder path, "/" and the file name
    QString md5;
    qint64 size = -1;    // -1: unknown (missing, not a number or negative)
    int cr = -1;         // the file's "cr" value
    qint64 modified = 0; // seconds since 1970-01-01 UTC, negative before it
    qint64 created = 0;
};

// The result of a streamed listing ("mode" "liststream"), filled by
// ModeListStreamReader. A consumer that keeps only the counters may move the
// files out after each chunk, so memory stays flat however long the listing.
struct ModeListStreamResult
{
    // Counts the folder the first time its path is added.
    void addFolder(const QString &path);

    std::vector<ModeListStreamFile> files;
    std::set<QString> folders;
    int fileCount = 0;
    qint64 fileBytes = 0;
    int folderCount = 0; // distinct folder paths
    int expectedFiles = 0;
    qint64 expectedBytes = 0; // always 0
    int expectedFolders = 0;

private:
    QString m_lastFolder; // the path addFolder saw last
};

// Reads a streamed listing chunk by chunk as it arrives: "file" elements with
// "path", "filename", "cr", "size", "md5", "created" and "modified" children,
// and a "stats" element with the "files" and "folders" totals. It keeps its
// state between chunks, so a chunk boundary anywhere gives the same result.
// Listings run to millions of files, so it reads with libxml2's push parser
// (Xml::PushParser); besides its guards, a text or the bytes held pass at
// most XmlLimits::MaxHeldElementBytes. A document type declaration ends the
// read with an error. Lives on the thread that receives the reply.
class ModeListStreamReader final : private Xml::PushHandler
{
public:
    ModeListStreamReader();
    ~ModeListStreamReader();
    ModeListStreamReader(const ModeListStreamReader &) = delete;
    ModeListStreamReader &operator=(const ModeListStreamReader &) = delete;

    // False when it stopped at the end of the data fed so far or on an error,
    // true when the document is complete.
    bool feed(const QByteArray &chunk);

    std::shared_ptr<ModeListStreamResult> result() const { return m_result; }
    // XmlError with the parser's text once the reply proved unreadable.
    Error error() const;
    // Bytes of the reply held until their text or token is complete.
    qsizetype heldBytes() const;

    // The names of the elements this reader acts on; others are Other.
    enum class Tag : quint8 {
        Other,
        File,
        Path,
        Filename,
        Cr,
        Size,
        Md5,
        Created,
        Modified,
        Stats,
        Files,
        Folders,
    };

private:
    void startElement(const char *name, const Attributes &attributes) override;
    void endElement() override;
    void characters(const char *data, int size) override;
    void otherMarkup() override { flushText(); }
    void flushText();
    void applyText(const QString &text);
    void fail(const QString &message);
    bool hasFailed() const { return m_parser.hasFailed(); }

    Xml::PushParser m_parser;
    std::shared_ptr<ModeListStreamResult> m_result;
    ModeListStreamFile m_file;
    std::vector<Tag> m_elements; // the open elements, innermost last
    bool m_inFile = false;
    bool m_inStats = false;
    // Character data (UTF-8) of the innermost element, until the next other token.
    QByteArray m_text;
    bool m_hasText = false;
};

} // namespace Mftp
