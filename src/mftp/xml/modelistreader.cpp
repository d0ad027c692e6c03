/*
 * Builds the result of a tree listing from chunks of XML. Each token goes either to the "file"
 * element being held or to the folder state, which remembers a folder's name until the text of its
 * "path" child is complete. A finished file element is parsed again on its own and gets its
 * absolute path from the folder completed last, so a folder's path has to be read before its
 * files.
 */
#include "mftp/xml/modelistreader.h"

#include "mftp/xml/xmlfields.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace Mftp {

namespace {

QString modeListTooLarge()
{
    return QCoreApplication::translate("Mftp::ModeListReader", "A file element is too large");
}

} // namespace

void ModeListResult::addFile(const File &file)
{
    files.push_back(file);
    const qint64 size = file.currentRevision().size;
    // A size the service did not give is not added.
    if (file.deleted) {
        ++deletedFileCount;
        Xml::addSaturating(deletedFileBytes, qMax<qint64>(size, 0));
    } else {
        ++fileCount;
        Xml::addSaturating(fileBytes, qMax<qint64>(size, 0));
    }
}

ModeListReader::ModeListReader()
    : m_result(std::make_shared<ModeListResult>())
{}

void ModeListReader::addFolderCallback(const FolderCallback &callback)
{
    m_folderCallbacks.push_back(callback);
}

void ModeListReader::feed(const QByteArray &chunk)
{
    m_feed.add(chunk);
    while (m_feed.next()) {
        QXmlStreamReader &reader = m_feed.reader();
        // While a file element is held, its tokens go only there; the continue below keeps its
        // children out of the folder handling.
        if (m_held.isActive()) {
            if (m_held.add(reader)) {
                addFile(m_held.take());
            } else if (m_held.isTooLarge()) {
                m_feed.fail(modeListTooLarge());
            }
            continue;
        }
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            // Must run before m_currentElement changes: a start or end tag is what shows that the
            // path text is complete.
            finishPath();
            startElement(reader);
            break;
        case QXmlStreamReader::EndElement:
            finishPath();
            // Without this, the white space after a path's end tag would count as path text and
            // add another folder.
            m_currentElement.clear();
            break;
        case QXmlStreamReader::Characters:
            if (m_currentElement == QLatin1String("path")) {
                // A text may arrive in several pieces, "/ro" and then "ot", so it is collected
                // here and used only in finishPath().
                m_pathText += reader.text();
                m_hasPathText = true;
            }
            break;
        default:
            break;
        }
    }
    Xml::limitHeldElement(m_feed, m_held, &modeListTooLarge);
    // So may the text of a folder's path.
    if (m_currentElement == QLatin1String("path") && m_feed.holdsTooMuch(m_pathText.size()))
        m_feed.fail(
            QCoreApplication::translate("Mftp::ModeListReader", "A path element is too large"));
    // Dropping the text after a failure frees it and takes it out of heldBytes().
    if (m_feed.hasFailed()) {
        m_pathText = QString();
        m_hasPathText = false;
    }
}

void ModeListReader::startElement(const QXmlStreamReader &reader)
{
    m_currentElement = reader.name().toString();
    if (m_currentElement == QLatin1String("folder")) {
        const QXmlStreamAttributes attributes = reader.attributes();
        m_folderName = attributes.value(QLatin1String("name")).toString();
        // Here a "deleted" attribute counts only with a value.
        m_folderDeleted = !attributes.value(QLatin1String("deleted")).isEmpty();
    } else if (m_currentElement == QLatin1String("file")) {
        m_held.start(reader);
    }
}

// A folder is complete once the text of its "path" element has been read.
void ModeListReader::finishPath()
{
    // A path element without text adds no folder and leaves m_folderPath as it was.
    if (!m_hasPathText)
        return;
    // Parent path "/root/a" and name "b" give "/root/a/b". The callbacks run in the order they
    // were added, each seeing the rewrites of those before it, and the files that follow use the
    // rewritten path too.
    m_folderPath = m_pathText + QLatin1Char('/') + m_folderName;
    m_pathText.clear();
    m_hasPathText = false;
    for (const FolderCallback &callback : m_folderCallbacks)
        callback(m_folderPath, m_userName);
    m_result->folders.push_back({m_folderName, m_folderPath, m_folderDeleted, QString()});
    if (m_folderDeleted)
        ++m_result->deletedFolderCount;
    else
        ++m_result->folderCount;
}

void ModeListReader::addFile(const QByteArray &element)
{
    QXmlStreamReader reader(element);
    File file(reader);
    file.abspath = m_folderPath + QLatin1Char('/') + file.name;
    if (file.currentRevision().state == QLatin1String("COMPLETED"))
        m_result->addFile(file);
    else
        m_result->incompleteFiles.push_back(file);
}

void ModeListReader::setExpected(int files, qint64 bytes, int folders)
{
    m_result->expectedFiles = files;
    m_result->expectedBytes = bytes;
    m_result->expectedFolders = folders;
}

// Deleted files and folders count here, as they are in the same lists; incomplete files do not,
// and the bytes are not compared. Until setExpected() is called the totals are 0, so only an empty
// listing matches.
bool ModeListReader::countsMatch() const
{
    return qint64(m_result->files.size()) == m_result->expectedFiles
           && qint64(m_result->folders.size()) == m_result->expectedFolders;
}

qsizetype ModeListReader::heldBytes() const
{
    return m_held.size() + m_pathText.size() + m_feed.heldBytes();
}

Error ModeListReader::error() const
{
    return m_feed.error();
}

} // namespace Mftp
