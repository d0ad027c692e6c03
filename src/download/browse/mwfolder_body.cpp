// A listing reply body read with libxml2's push parser (through
// Mftp::Xml::PushParser and its guards: valid UTF-8, tag length, depth, no
// document type). The records follow the rules of MWFile's and
// MWRevision's stream readers: an element a record takes (a field's text, a
// revision, a file, a mount point) is read to its own end tag, and the walk
// goes on inside the elements it does not know. A record is kept once its
// end tag is read.
#include "download/browse/mwfolder.h"

#include "download/browse/browsexml.h"
#include "mftp/xml/pushparser.h"
#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/mman.h>

using namespace BrowseXml;

namespace {

bool is(const char *name, const char *tag)
{
    return std::strcmp(name, tag) == 0;
}

MWFolderEntry folderEntry(const Mftp::Xml::PushHandler::Attributes &attributes)
{
    MWFolderEntry entry;
    entry.name = QString::fromUtf8(attributes.value("name"));
    entry.deleted = !attributes.value("deleted").isNull();
    return entry;
}

// The room to make for the body's records, from the "<file" openings of
// its first 256 KiB, as if the rest were alike, and an eighth more (a
// "<files" or one inside a comment counts too, which only leaves room
// unused; a body unlike its start grows the list past the room as it
// must). The body is outside input: room for more than one record per 32
// bytes of it is not made up front.
int fileRecordsToReserve(const QByteArray &body)
{
    constexpr char Opening[] = "<file";
    constexpr size_t OpeningSize = sizeof Opening - 1;
    constexpr qint64 SampleBytes = 256 * 1024;
    const qint64 sampled = qMin<qint64>(body.size(), SampleBytes);
    const char *at = body.constData();
    const char *const end = at + sampled;
    qint64 count = 0;
    while (const void *found = memmem(at, size_t(end - at), Opening, OpeningSize)) {
        ++count;
        at = static_cast<const char *>(found) + OpeningSize;
    }
    if (sampled > 0)
        count = count * body.size() / sampled * 9 / 8 + 1;
    return int(qMin<qint64>(count, body.size() / 32));
}

// Asks for huge pages under the part of a large block that spans whole ones:
// each small page of a fresh block costs a fault when it is first written,
// and the records of a big folder are written once, front to back. Only a
// hint; where the system does not take it, nothing changes.
void adviseHugePages(const void *data, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HugePage = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(HugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data)
    Q_UNUSED(bytes)
#endif
}

} // namespace

struct MWFolder::BodyReader final : private Mftp::Xml::PushHandler
{
    explicit BodyReader(MWFolder &folder)
        : m_folder(folder)
        , m_parser(*this,
                   QCoreApplication::translate("MWFolder",
                                               "A listing may not declare a document type"))
    {
        m_text.reserve(256);
    }

    void read(const QByteArray &body)
    {
        // Room for every record at once: one block, never moved.
        m_folder.m_files.reserve(fileRecordsToReserve(body));
        adviseHugePages(m_folder.m_files.constData(),
                        size_t(m_folder.m_files.capacity()) * sizeof(MWFile));
        // In pieces, as a reply arrives: each is copied twice on its way
        // into the parser, which costs little for a piece that stays in the
        // cache, and much for a body of many megabytes at once.
        constexpr int PieceBytes = 64 * 1024;
        for (int at = 0; at < body.size() && !m_parser.isComplete() && !m_parser.hasFailed();
             at += PieceBytes) {
            m_parser.feed(QByteArray::fromRawData(body.constData() + at,
                                                  qMin(PieceBytes, body.size() - at)));
        }
        if (m_parser.hasFailed()) {
            m_folder.error = true;
            m_folder.errorString = m_parser.error().toString();
        } else if (!m_parser.isComplete()) {
            m_folder.error = true;
            m_folder.errorString =
                QCoreApplication::translate("MWFolder", "Premature end of document.");
        }
    }

private:
    // What the innermost element being read is, for the reader it belongs to.
    enum class Kind : quint8 {
        Walk,         // a root of another name: listing elements anywhere inside
        User,         // "user": each "name", then its device's "type"
        Device,       // "device": its mount points, as folders
        MountPoint,   // "mountPoint": name, deleted, files and folders
        MountFiles,   // a mount point's "files": its COMPLETED files
        MountFolders, // a mount point's "folders": each "folder" start tag
        Folder,       // "folder": its "folder" start tags and "file" elements
        File,         // "file", as MWFile::readListed reads it
        Revision,     // as MWRevision::readXml reads it
        Text,         // BrowseXml::readText: the element's own character data
    };
    // The field a text element fills.
    enum class Field : quint8 {
        Discard,
        UserName,
        UserType,
        MountName,
        MountDeleted,
        AbsPath,
        PublicUri,
        PublicSharePath,
        Path,
        RedirectPath,
        Number,
        State,
        Mime,
        Size,
        Md5,
        Created,
        Updated,
        Modified,
    };
    struct Context
    {
        Kind kind;
        int depth;                  // of the element that opened it
        Field field = Field::Discard; // Text
        bool inDevice = false;        // MountPoint: of a device listing
        bool inMount = false;         // File: of a mount point's files
    };

    void startElement(const char *name, const Attributes &attributes) override;
    void endElement() override;
    void characters(const char *data, int size) override;

    // Starts the element of one of the five listing kinds; false for others.
    bool enterListing(const char *name, const Attributes &attributes, int depth);
    void startText(Field field, int depth) { m_stack.push_back({Kind::Text, depth, field}); }
    void startFile(const Attributes &attributes, int depth, bool inMount);
    void startMountPoint(int depth, bool inDevice);
    void fileStart(const char *name, const Attributes &attributes, int depth);
    void revisionStart(const char *name, int depth);
    void finish(const Context &context);
    void applyText(Field field);
    QString mime();

    MWFolder &m_folder;
    Mftp::Xml::PushParser m_parser;
    std::vector<Context> m_stack;
    bool m_done = false; // the user's listing is the whole reply
    QByteArray m_text;   // the open text element's character data (UTF-8)

    // The one mount point, file and revision being read: none of them holds
    // another of its kind.
    QString m_mountName;
    bool m_mountDeleted = false;
    QList<MWFile> m_mountFiles;
    QList<MWFolderEntry> m_mountFolders;
    MWFile m_file;
    QString m_fileName; // the "name" of the file's start tag
    bool m_fileMarkedDeleted = false;
    MWRevision *m_revision = nullptr; // in m_file, or m_older
    MWRevision m_older;

    // Texts that repeat from row to row are made once: the state is nearly
    // always "COMPLETED", and a folder holds few MIME types.
    const QString m_completed = QStringLiteral("COMPLETED");
    QHash<QByteArray, QString> m_mimes;
};

void MWFolder::BodyReader::startElement(const char *name, const Attributes &attributes)
{
    const int depth = m_parser.depth();
    if (m_stack.empty()) {
        // The root: a listing, or an element whose listings are read wherever
        // they stand.
        if (!enterListing(name, attributes, depth))
            m_stack.push_back({Kind::Walk, depth});
        return;
    }
    const Context &at = m_stack.back();
    switch (at.kind) {
    case Kind::Text:
        return; // child elements of a text are skipped
    case Kind::Walk:
        if (!m_done)
            enterListing(name, attributes, depth);
        return;
    case Kind::User:
        if (is(name, "name"))
            startText(Field::UserName, depth);
        else if (is(name, "type"))
            startText(Field::UserType, depth);
        return;
    case Kind::Device:
        if (is(name, "name") || is(name, "type") || is(name, "sid") || is(name, "user"))
            startText(Field::Discard, depth);
        else if (is(name, "mountPoint"))
            startMountPoint(depth, true);
        return;
    case Kind::MountPoint:
        if (is(name, "name"))
            startText(Field::MountName, depth);
        else if (is(name, "deleted"))
            startText(Field::MountDeleted, depth);
        else if (is(name, "description") || is(name, "device") || is(name, "user"))
            startText(Field::Discard, depth);
        else if (is(name, "files"))
            m_stack.push_back({Kind::MountFiles, depth});
        else if (is(name, "folders"))
            m_stack.push_back({Kind::MountFolders, depth});
        return;
    case Kind::MountFiles:
        if (is(name, "file"))
            startFile(attributes, depth, true);
        return;
    case Kind::MountFolders:
        if (is(name, "folder"))
            m_mountFolders.append(folderEntry(attributes));
        return;
    case Kind::Folder:
        if (is(name, "folder"))
            m_folder.m_folders.append(folderEntry(attributes));
        else if (is(name, "file"))
            startFile(attributes, depth, false);
        return;
    case Kind::File:
        fileStart(name, attributes, depth);
        return;
    case Kind::Revision:
        revisionStart(name, depth);
        return;
    }
}

bool MWFolder::BodyReader::enterListing(const char *name, const Attributes &attributes, int depth)
{
    if (is(name, "user")) {
        m_stack.push_back({Kind::User, depth});
    } else if (is(name, "device")) {
        m_stack.push_back({Kind::Device, depth});
    } else if (is(name, "mountPoint")) {
        startMountPoint(depth, false);
    } else if (is(name, "folder")) {
        if (!attributes.value("deleted").isNull())
            m_folder.deleted = true;
        m_stack.push_back({Kind::Folder, depth});
    } else if (is(name, "file")) {
        startFile(attributes, depth, false);
    } else {
        return false;
    }
    return true;
}

void MWFolder::BodyReader::startMountPoint(int depth, bool inDevice)
{
    m_mountName.clear();
    m_mountDeleted = false;
    m_mountFiles.clear();
    m_mountFolders.clear();
    Context context{Kind::MountPoint, depth};
    context.inDevice = inDevice;
    m_stack.push_back(context);
}

void MWFolder::BodyReader::startFile(const Attributes &attributes, int depth, bool inMount)
{
    m_file = MWFile();
    // The caller of MWFile::readListed takes the name and "deleted" with any
    // value from the start tag; its other attributes stay unread.
    m_fileName = QString::fromUtf8(attributes.value("name"));
    m_fileMarkedDeleted = !attributes.value("deleted").isNull();
    Context context{Kind::File, depth};
    context.inMount = inMount;
    m_stack.push_back(context);
}

void MWFolder::BodyReader::fileStart(const char *name, const Attributes &attributes, int depth)
{
    if (is(name, "file")) {
        // A reply wrapped in another root still names the file here.
        m_file.name = QString::fromUtf8(attributes.value("name"));
        m_file.uuid = QString::fromUtf8(attributes.value("uuid"));
        m_file.deleted = !attributes.value("deleted").isEmpty();
        const QString time = QString::fromUtf8(attributes.value("time"));
        m_file.time = attributeTime(QStringRef(&time));
    } else if (is(name, "abspath")) {
        startText(Field::AbsPath, depth);
    } else if (is(name, "publicURI")) {
        startText(Field::PublicUri, depth);
    } else if (is(name, "publicSharePath")) {
        startText(Field::PublicSharePath, depth);
    } else if (is(name, "path")) {
        startText(Field::Path, depth);
    } else {
        // A revision is read into its place: a second current revision
        // fills what the first left open; an older one is added at its end.
        if (is(name, "currentRevision")) {
            m_revision = &m_file.currentRevision;
        } else if (is(name, "latestRevision")) {
            m_revision = &m_file.latestRevision();
        } else if (is(name, "foundRevision") || is(name, "seeOtherRevision")) {
            m_revision = &m_file.foundRevision();
        } else if (is(name, "revision")) {
            m_older = MWRevision();
            m_revision = &m_older;
        } else {
            return;
        }
        m_stack.push_back({Kind::Revision, depth});
    }
}

void MWFolder::BodyReader::revisionStart(const char *name, int depth)
{
    if (is(name, "number"))
        startText(Field::Number, depth);
    else if (is(name, "state"))
        startText(Field::State, depth);
    else if (is(name, "mime"))
        startText(Field::Mime, depth);
    else if (is(name, "size"))
        startText(Field::Size, depth);
    else if (is(name, "md5"))
        startText(Field::Md5, depth);
    else if (is(name, "created"))
        startText(Field::Created, depth);
    else if (is(name, "updated"))
        startText(Field::Updated, depth);
    else if (is(name, "modified"))
        startText(Field::Modified, depth);
    else if (is(name, "redirectpath"))
        startText(Field::RedirectPath, depth);
}

void MWFolder::BodyReader::characters(const char *data, int size)
{
    // Only the text element's own character data: that of its children is
    // skipped with them.
    if (!m_stack.empty() && m_stack.back().kind == Kind::Text
        && m_stack.back().depth == m_parser.depth())
        m_text.append(data, size);
}

void MWFolder::BodyReader::endElement()
{
    if (m_stack.empty() || m_stack.back().depth != m_parser.depth())
        return;
    const Context context = m_stack.back();
    m_stack.pop_back();
    finish(context);
}

void MWFolder::BodyReader::finish(const Context &context)
{
    switch (context.kind) {
    case Kind::Text:
        // An element without character data leaves its field alone.
        if (!m_text.isEmpty())
            applyText(context.field);
        m_text.resize(0);
        return;
    case Kind::User:
        m_done = true;
        return;
    case Kind::Revision:
        if (m_revision == &m_older)
            m_file.revisions.append(m_older);
        m_revision = nullptr;
        return;
    case Kind::File:
        m_file.setName(m_fileName);
        if (m_fileMarkedDeleted)
            m_file.deleted = true;
        if (context.inMount) {
            m_mountFiles.append(MWFile());
            std::swap(m_mountFiles.last(), m_file);
        } else {
            // Moved into the list, not copied field by field.
            m_folder.m_files.append(std::move(m_file));
        }
        return;
    case Kind::MountPoint:
        if (context.inDevice) {
            m_folder.m_folders.append(MWFolderEntry{m_mountName, m_mountDeleted});
            return;
        }
        for (const MWFile &file : qAsConst(m_mountFiles)) {
            if (file.state() == m_completed) {
                m_folder.m_mountFileRows.insert(m_folder.m_files.size());
                m_folder.m_files.append(file);
            }
        }
        m_folder.m_folders.append(m_mountFolders);
        return;
    case Kind::Walk:
    case Kind::Device:
    case Kind::MountFiles:
    case Kind::MountFolders:
    case Kind::Folder:
        return;
    }
}

QString MWFolder::BodyReader::mime()
{
    const auto known = m_mimes.constFind(m_text);
    if (known != m_mimes.constEnd())
        return known.value();
    const QString text = QString::fromUtf8(m_text);
    // Outside input: a reply of many types keeps only the first ones.
    if (m_mimes.size() < 256)
        m_mimes.insert(m_text, text);
    return text;
}

void MWFolder::BodyReader::applyText(Field field)
{
    const QByteArray &text = m_text;
    MWRevision *revision = m_revision;
    switch (field) {
    case Field::Discard:
        return;
    case Field::UserName: {
        // The sync folder is no device of its own: a type that follows it
        // goes with the device named before.
        const QString name = QString::fromUtf8(text);
        if (name.compare(SyncDeviceName, Qt::CaseInsensitive) != 0)
            m_folder.deviceName = name;
        return;
    }
    case Field::UserType:
        m_folder.m_devices.append(qMakePair(m_folder.deviceName, QString::fromUtf8(text)));
        return;
    case Field::MountName:
        m_mountName = QString::fromUtf8(text);
        return;
    case Field::MountDeleted:
        m_mountDeleted = true;
        return;
    case Field::AbsPath:
        m_file.absPath = QString::fromUtf8(text);
        return;
    case Field::PublicUri:
        m_file.publicUri = QString::fromUtf8(text);
        m_file.isShared = true;
        return;
    case Field::PublicSharePath:
        m_file.publicSharePath = QString::fromUtf8(text);
        m_file.isShared = true;
        return;
    case Field::Path:
        m_file.path = QString::fromUtf8(text);
        return;
    case Field::RedirectPath:
        revision->redirectPath = QString::fromUtf8(text);
        revision->hasRedirect = true;
        return;
    case Field::Number: {
        const qint64 number = Mftp::Xml::plainDigits(text.constData(), text.size());
        revision->number = number >= 0 ? number : Mftp::Xml::toInt64(QString::fromUtf8(text));
        return;
    }
    case Field::State:
        revision->state = text == "COMPLETED" ? m_completed : QString::fromUtf8(text);
        return;
    case Field::Mime:
        revision->mime = mime();
        return;
    case Field::Size: {
        // An unknown or negative size stays at 0.
        const qint64 size = Mftp::Xml::plainDigits(text.constData(), text.size());
        revision->size =
            size >= 0 ? size : qMax<qint64>(Mftp::Xml::toSize(QString::fromUtf8(text)), 0);
        return;
    }
    case Field::Md5:
        revision->md5 = QString::fromUtf8(text);
        return;
    case Field::Created:
    case Field::Updated:
    case Field::Modified: {
        qint64 seconds = 0;
        if (!Mftp::Xml::plainServiceSeconds(text.constData(), text.size(), &seconds))
            seconds = revisionTime(QString::fromUtf8(text));
        if (field == Field::Created)
            revision->created = seconds;
        else if (field == Field::Updated)
            revision->updated = seconds;
        else
            revision->modified = seconds;
        return;
    }
    }
}

void MWFolder::readXml(const QByteArray &body)
{
    ok = true;
    deleted = false;
    error = false;
    status = 0;
    errorString.clear();
    m_folders.clear();
    m_devices.clear();
    m_files.clear();
    m_mountFileRows.clear();
    BodyReader reader(*this);
    reader.read(body);
}
