#pragma once

#include "foundation/error.h"
#include "managers/messages/syncmanagermessage.h"
#include "mftp/xml/pushparser.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace MDownload {

// Reads the change log of one server folder ("mode" "changelog") chunk by
// chunk as the reply arrives: the root "changelog" element, whose first
// child's text is the folder's base path, and "file" elements (attributes
// "name" and "deleted") with the children "path", "modified", "created",
// "size", "number", "state" and "md5". Of a field given twice the first
// value counts; "md5" ends the file, which is handed on then. Elements it
// does not know ("mime", "updated") are skipped with all their content.
// A chunk boundary anywhere gives the same files. Logs run to millions of
// files, so it reads with libxml2's push parser (Mftp::Xml::PushParser). Used
// on one thread.
class ChangeLogReader final : private Mftp::Xml::PushHandler
{
public:
    using FileHandler = std::function<void(SyncManagerMessage::SyncFile &)>;

    // files receives every file the log completes. A path (and the base
    // path) whose user section differs from userName only in letter case
    // gets userName's spelling.
    ChangeLogReader(const QString &userName, FileHandler files);
    ~ChangeLogReader();
    ChangeLogReader(const ChangeLogReader &) = delete;
    ChangeLogReader &operator=(const ChangeLogReader &) = delete;

    void add(const QByteArray &chunk);
    // The base path, once its element has ended; empty before.
    const QString &basePath() const { return m_basePath; }
    // The document has ended.
    bool isComplete() const { return m_parser.isComplete(); }
    // XmlError with the parser's text once the log proved unreadable.
    Error error() const { return m_parser.error(); }

    // Seconds since 1970 of the service's time stamp
    // "yyyy-MM-dd-'T'HH:mm:ss'Z'" (UTC); 0 for other text.
    static qint64 serviceSeconds(const QString &text);

private:
    enum class Field : quint8 { None, Path, Modified, Created, Size, Number, State, Md5 };

    void startElement(const char *name, const Attributes &attributes) override;
    void endElement() override;
    void characters(const char *data, int size) override;
    // Takes the text of field, in m_text.
    void apply(Field field);
    void completeFile();
    void spellUser(QString &path) const;

    QString m_userName;
    FileHandler m_files;
    Mftp::Xml::PushParser m_parser;
    QString m_basePath;
    bool m_baseSeen = false; // the changelog's first child has started
    int m_baseDepth = 0;     // depth of that child while it is open
    // The file element being read: its depth (0: none) and record.
    int m_fileDepth = 0;
    SyncManagerMessage::SyncFile m_file;
    bool m_sizeSeen = false;
    // The file's "name" attribute and first non-empty "path" (UTF-8),
    // made texts once the file is complete.
    QByteArray m_name;
    QByteArray m_path;
    bool m_pathSeen = false;
    // The field element open directly below the file, and its text so far
    // (UTF-8) with the number of characters in it.
    Field m_field = Field::None;
    QByteArray m_text;
    int m_textChars = 0;
};

} // namespace MDownload
