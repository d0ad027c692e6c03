// The upload event's look-ups at the service before the first upload of a
// file: the service compares names without letter case, so a file it holds
// under another spelling of the name (another device's, not here yet) would
// take the upload as its new version. A burst of new files in one folder is
// looked up with one listing of the folder; a few, one request a file.
#include "foundation/log/logger.h"
#include "mftp/stub.h"
#include "mftp/xml/file.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/xmlinput.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/filters/casepairs.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/syncpaths.h"
#include "sync/events/muploadevent.h"
#include "sync/events/servicelisting.h"
#include "sync/events/uploadeventlog.h"

#include <QMap>
#include <QXmlStreamReader>

#include <algorithm>

namespace MSync {

namespace {

// A name or path as the service tells names apart: composed form, letter
// case folded.
QString serviceKey(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

} // namespace

void MUploadEvent::checkNames(const QList<SyncManagerMessage::SyncFile> &records)
{
    QMap<QString, QList<SyncManagerMessage::SyncFile>> byFolder;
    for (const SyncManagerMessage::SyncFile &record : records)
        byFolder[sync_parent_path(record.localpath)].append(record);
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        // A folder holding no folders here is listed for its own files:
        // the listing costs about what the look-ups it stands for would.
        const MSyncFolderCache *cache = m_context->folderCache.get();
        const qint64 known =
            it->size() >= FolderListingMin && m_context->stub && cache && cache->hasFolder(it.key())
                    && !cache->hasSubfolders(it.key())
                ? m_context->database->countFolderFiles(cache->folderByPath(it.key()).id())
                : -1;
        if (known >= 0 && known <= qint64(it->size()) * FolderListingPerFile)
            listNames(it.key(), *it);
        else
            for (const SyncManagerMessage::SyncFile &record : *it)
                checkName(record);
    }
}

void MUploadEvent::checkName(const SyncManagerMessage::SyncFile &record)
{
    const QString path = record.localpath;
    m_checking.insert(path, record);
    if (!m_context->stub) {
        nameAnswered(path, QString(), QString());
        return;
    }
    const auto check =
        m_context->stub
            ->get_and_process(remotePathOf(path),
                              bound([this, path](const QByteArray &reply, const Error &error) {
                                  m_nameChecks.remove(path);
                                  if (isAborted())
                                      return;
                                  // Only a record of the file as the service names it counts; no
                                  // file there (or no answer) leaves the upload as it was.
                                  QString stored;
                                  QString deleted;
                                  if (error.type() == Error::NoError) {
                                      QXmlStreamReader reader;
                                      Mftp::setReplyBody(reader, reply);
                                      if (reader.readNextStartElement()
                                          && reader.name() == QLatin1String("file")) {
                                          const Mftp::File file(reader);
                                          if (!reader.hasError())
                                              (file.deleted ? deleted : stored) = file.name;
                                      }
                                  }
                                  nameAnswered(path, stored, deleted);
                              }));
    // An answer given at once (no request made) has already run.
    if (m_checking.contains(path))
        m_nameChecks.insert(path, check);
}

void MUploadEvent::listNames(const QString &folder,
                             const QList<SyncManagerMessage::SyncFile> &records)
{
    QStringList paths;
    for (const SyncManagerMessage::SyncFile &record : records) {
        m_checking.insert(record.localpath, record);
        paths.append(record.localpath);
    }
    const QString remoteFolder = remotePathOf(folder);
    const int serial = ++m_lastFolderCheck;
    const auto done = [this, serial, remoteFolder, paths](const Mftp::ModeListResult *listing,
                                                          const Error &error) {
        m_folderChecks.remove(serial);
        if (isAborted())
            return;
        if (!listing && error.type() != Error::DoesNotExist) {
            // No picture of the folder: each file is asked for as it is.
            MLOG_WARN(uploadLog,
                      QStringLiteral("The names of %1 were not listed (%2): asked one by one")
                          .arg(remoteFolder, error.toString()));
            for (const QString &path : paths) {
                const auto found = m_checking.constFind(path);
                if (found != m_checking.cend())
                    checkName(*found);
            }
            return;
        }
        // The folder's own files by the service's form of their names (a
        // folder the service does not have holds none).
        QHash<QString, const Mftp::File *> named;
        const QString parent = serviceKey(remoteFolder);
        if (listing) {
            for (const std::vector<Mftp::File> *files :
                 {&listing->files, &listing->incompleteFiles}) {
                for (const Mftp::File &file : *files) {
                    if (serviceKey(sync_parent_path(file.abspath)) == parent)
                        named.insert(serviceKey(file.name), &file);
                }
            }
        }
        for (const QString &path : paths) {
            if (!m_checking.contains(path))
                continue; // taken out of the batch meanwhile
            const Mftp::File *file = named.value(serviceKey(sync_last_name(remotePathOf(path))));
            const QString name = file ? file->name : QString();
            nameAnswered(path,
                         file && !file->deleted ? name : QString(),
                         file && file->deleted ? name : QString());
        }
    };
    const auto check = listServiceTree(*m_context->stub, remoteFolder, bound(done));
    if (std::any_of(paths.cbegin(), paths.cend(), [this](const QString &path) {
            return m_checking.contains(path);
        }))
        m_folderChecks.insert(serial, check);
}

void MUploadEvent::nameAnswered(const QString &path, const QString &stored, const QString &deleted)
{
    const auto found = m_checking.constFind(path);
    if (found == m_checking.cend())
        return; // taken out of the batch meanwhile
    const QString remote = remotePathOf(path);
    const int slash = remote.lastIndexOf(QLatin1Char('/'));
    const QString name = remote.mid(slash + 1);
    if (is_case_twin_name(stored, name)) {
        keepOutAtService(path, stored);
        return;
    }
    // A deleted file of the name in another spelling: the upload brings it
    // back as it was spelled, and its echo names that.
    if (is_case_twin_name(deleted, name)) {
        m_revived.insert(path, remote.left(slash + 1) + deleted);
        MLOG_INFO(uploadLog,
                  QStringLiteral("The service revives the deleted \"%1\" with the upload of %2: "
                                 "renamed to the name here once it lands")
                      .arg(deleted, path));
    }
    m_pending.append(*found);
    m_checking.erase(found);
    startPendingLater();
}

} // namespace MSync
