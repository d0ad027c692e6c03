/*
 * Fills file and revision records from the service's XML and answers questions about them. Both
 * readXml methods enter an element and hand its children, tag by tag, to a lambda that returns
 * whether it took the tag; MWFile passes revision elements on to MWRevision. The latest and found
 * revisions live in a block made on first write, so copying and reading have to cope with its
 * absence. The derived values choose among the revisions when asked and store nothing.
 */
#include "download/browse/mwfile.h"

#include "download/browse/browsexml.h"
#include "mftp/xml/xmlfields.h"

using namespace BrowseXml;

void MWRevision::readXml(QXmlStreamReader &reader)
{
    bool handedOver = false;
    if (!enterElement(reader, &handedOver))
        return;
    readElement(reader, [&](const QStringRef &tag) {
        QString text;
        if (tag == QLatin1String("redirectpath")) {
            // The flag is set only when the text was read, which lets a caller tell an empty
            // redirect path from none.
            if (readText(reader, &text)) {
                redirectPath = text;
                hasRedirect = true;
            }
        } else if (tag == QLatin1String("number")) {
            if (readText(reader, &text))
                number = Mftp::Xml::toInt64(text);
        } else if (tag == QLatin1String("state")) {
            readText(reader, &state);
        } else if (tag == QLatin1String("mime")) {
            readText(reader, &mime);
        } else if (tag == QLatin1String("size")) {
            // An unknown or negative size stays at 0.
            if (readText(reader, &text))
                size = qMax<qint64>(Mftp::Xml::toSize(text), 0);
        } else if (tag == QLatin1String("md5")) {
            readText(reader, &md5);
        } else if (tag == QLatin1String("created")) {
            if (readText(reader, &text))
                created = revisionTime(text);
        } else if (tag == QLatin1String("updated")) {
            if (readText(reader, &text))
                updated = revisionTime(text);
        } else if (tag == QLatin1String("modified")) {
            if (readText(reader, &text))
                modified = revisionTime(text);
        } else {
            return false;
        }
        return true;
    });
}

void MWFile::readXml(QXmlStreamReader &reader)
{
    bool handedOver = false;
    if (!enterElement(reader, &handedOver))
        return;
    const auto readAttributes = [this, &reader] {
        const QXmlStreamAttributes attributes = reader.attributes();
        name = attributes.value(QLatin1String("name")).toString();
        uuid = attributes.value(QLatin1String("uuid")).toString();
        // Only a non-empty value counts here: deleted="" leaves the flag false, while readListed()
        // accepts the mere presence of the attribute.
        deleted = !attributes.value(QLatin1String("deleted")).isEmpty();
        time = attributeTime(attributes.value(QLatin1String("time")));
    };
    // The caller that met the start tag reads its attributes itself.
    if (!handedOver && reader.name() == QLatin1String("file"))
        readAttributes();
    readElement(reader, [&](const QStringRef &tag) {
        QString text;
        if (tag == QLatin1String("file")) {
            // A reply wrapped in another root still names the file here.
            readAttributes();
            // Only the attributes were taken; the children of this element are still to be read,
            // so the tag is not reported as done.
            return false;
        }
        if (tag == QLatin1String("abspath")) {
            readText(reader, &absPath);
        } else if (tag == QLatin1String("publicURI")) {
            // Either of the two public tags marks the file as shared; neither clears the mark.
            if (readText(reader, &text)) {
                publicUri = text;
                isShared = true;
            }
        } else if (tag == QLatin1String("publicSharePath")) {
            if (readText(reader, &text)) {
                publicSharePath = text;
                isShared = true;
            }
        } else if (tag == QLatin1String("path")) {
            readText(reader, &path);
        } else if (tag == QLatin1String("currentRevision")) {
            currentRevision.readXml(reader);
        } else if (tag == QLatin1String("latestRevision")) {
            // The non-const overload makes the block for the rare revisions, so a file without
            // these tags never allocates it.
            latestRevision().readXml(reader);
        } else if (tag == QLatin1String("foundRevision")
                   || tag == QLatin1String("seeOtherRevision")) {
            // Both tags fill the same record, so if a reply has both, fields of the later one
            // overwrite those of the earlier.
            foundRevision().readXml(reader);
        } else if (tag == QLatin1String("revision")) {
            // A new record for each element, so that a field missing from one revision is not
            // inherited from the one before.
            MWRevision revision;
            revision.readXml(reader);
            revisions.append(revision);
        } else {
            return false;
        }
        return true;
    });
}

MWFile MWFile::readListed(QXmlStreamReader &reader)
{
    // Read now, because readXml() moves the reader past the start tag and does not take the
    // attributes of a tag handed to it.
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString fileName = attributes.value(QLatin1String("name")).toString();
    const bool markedDeleted = attributes.hasAttribute(QLatin1String("deleted"));
    MWFile file;
    file.readXml(reader);
    // Set after the read, so that the list tag's name wins over one from a "file" element nested
    // inside.
    file.setName(fileName);
    if (markedDeleted)
        file.deleted = true;
    return file;
}

QList<MWFile> MWFile::readAllListed(QXmlStreamReader &reader)
{
    QList<MWFile> files;
    // readListed() consumes a file up to its end tag, so the loop resumes behind it. A fault also
    // makes atEnd() true, which ends the loop when the fault lies between two files.
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement
            && reader.name() == QLatin1String("file")) {
            MWFile file = readListed(reader);
            if (reader.hasError())
                break;
            files.append(file);
        }
    }
    return files;
}

MWFile::MWFile() = default;

// Written by hand because a unique_ptr cannot be copied: the block is cloned, so two files never
// share one. A field added to MWFile must be added here too, or copies silently get its default.
MWFile::MWFile(const MWFile &other)
    : time(other.time)
    , fallbackState(other.fallbackState)
    , name(other.name)
    , uuid(other.uuid)
    , path(other.path)
    , publicUri(other.publicUri)
    , publicSharePath(other.publicSharePath)
    , isShared(other.isShared)
    , absPath(other.absPath)
    , currentRevision(other.currentRevision)
    , revisions(other.revisions)
    , fallbackRevisionNumber(other.fallbackRevisionNumber)
    , deleted(other.deleted)
    , m_others(other.m_others ? std::make_unique<OtherRevisions>(*other.m_others) : nullptr)
{}

MWFile::MWFile(MWFile &&other) noexcept = default;

MWFile &MWFile::operator=(const MWFile &other)
{
    if (this != &other) {
        // The copy is complete before anything is moved in, so a failed allocation leaves this
        // file as it was.
        MWFile copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MWFile &MWFile::operator=(MWFile &&other) noexcept = default;

MWFile::~MWFile() = default;

MWFile::OtherRevisions &MWFile::others()
{
    if (!m_others)
        m_others = std::make_unique<OtherRevisions>();
    return *m_others;
}

// A missing revision is answered with a shared, empty constant, so reading allocates nothing and
// the reference stays good.
const MWRevision &MWFile::latestRevision() const
{
    static const MWRevision none;
    return m_others ? m_others->latest : none;
}

const MWRevision &MWFile::foundRevision() const
{
    static const MWRevision none;
    return m_others ? m_others->found : none;
}

MWRevision &MWFile::latestRevision()
{
    return others().latest;
}

MWRevision &MWFile::foundRevision()
{
    return others().found;
}

const MWRevision *MWFile::firstValidRevision() const
{
    // In a const method these calls pick the reading overloads, and a missing revision has number
    // 0, so it is passed over. With a current revision lacking its MD5 and a valid latest one, the
    // latest is returned. The pointer leads into this record and must not outlive it.
    for (const MWRevision *revision : {&currentRevision, &latestRevision(), &foundRevision()}) {
        if (revision->isValid())
            return revision;
    }
    return nullptr;
}

qint64 MWFile::created() const
{
    // No other revision steps in here or in the four getters below: with only the latest valid,
    // state() answers from it while created() is 0 and md5() is empty.
    return currentRevision.isValid() ? currentRevision.created : 0;
}

qint64 MWFile::modified() const
{
    return currentRevision.isValid() ? currentRevision.modified : 0;
}

qint64 MWFile::updated() const
{
    return currentRevision.isValid() ? currentRevision.updated : 0;
}

QString MWFile::md5() const
{
    return currentRevision.isValid() ? currentRevision.md5 : QString();
}

QString MWFile::mime() const
{
    return currentRevision.isValid() ? currentRevision.mime : QString();
}

QString MWFile::state() const
{
    const MWRevision *revision = firstValidRevision();
    return revision ? revision->state : fallbackState;
}

qint64 MWFile::revisionNumber() const
{
    // Chosen just as in state(), so number and state come from the same revision or both from the
    // fallbacks.
    const MWRevision *revision = firstValidRevision();
    return revision ? revision->number : fallbackRevisionNumber;
}
