/*
 * Builds the description of a file to upload and later tells whether the file still matches it.
 * make_uploaddata reads size and times from disk, makes the path absolute and maps it through the
 * root to its remote path. The unchanged overloads compare the stored size and modification time
 * with fresh values, so both sides must convert times in the same way.
 */
#include "upload/uploaddata.h"

#include "foundation/filesystem.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace mupl {

namespace {

// Incremented before use, so the first id is 1. Being atomic, it lets requests be created on
// several threads.
std::atomic<upload_id_t> lastRequestId{0};

// The value a missing file's times take.
constexpr qint64 InvalidTime = 4294967295LL;

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

std::pair<QString, bool> root::map(const QString &path) const
{
    // Both sides are composed first, so that a root and a path that differ only in their Unicode
    // form still match.
    const QString nfcPath = path.normalized(QString::NormalizationForm_C);
    const QString nfcRoot = local.normalized(QString::NormalizationForm_C);
    if (nfcPath == nfcRoot)
        return {remote, true};
    // Cut at a "/" boundary only: /database is not below /data.
    if (!is_path_inside(nfcRoot, nfcPath))
        return {QString(), false};
    // With local "/data" and remote "/r", "/data/a.txt" gives "/r/a.txt": the remainder brings its
    // own slash.
    return {remote + nfcPath.mid(nfcRoot.size()), true};
}

std::shared_ptr<root> make_root(QString local, QString remote)
{
    auto made = std::make_shared<root>();
    // map appends a remainder that starts with "/", so a slash left at the end of the remote root
    // would be doubled.
    made->local = withoutTrailingSlashes(std::move(local));
    made->remote = withoutTrailingSlashes(std::move(remote));
    return made;
}

std::shared_ptr<uploaddata> uploaddata::with_meta(const QMap<QString, QVariant> &values)
{
    meta = values;
    // Needs an object already owned by a shared_ptr, as make_uploaddata returns it.
    return shared_from_this();
}

std::shared_ptr<uploaddata> uploaddata::with_tag(tag_t value)
{
    tag = value;
    return shared_from_this();
}

bool uploaddata::unchanged(const QFileInfo &info) const
{
    // Whole seconds cut to 32 bits, the same form make_uploaddata stores; without the cast, a time
    // outside that range would look changed on every check.
    const qint64 currentModified = static_cast<quint32>(info.lastModified().toSecsSinceEpoch());
    if (currentModified != modified) {
        qWarning().noquote() << QStringLiteral("modified time changed from %1 to %2 for %3")
                                    .arg(modified)
                                    .arg(currentModified)
                                    .arg(local);
        return false;
    }
    if (info.size() != size) {
        qWarning().noquote() << QStringLiteral("size changed from %1 to %2 for %3")
                                    .arg(size)
                                    .arg(info.size())
                                    .arg(local);
        return false;
    }
    return true;
}

bool uploaddata::unchanged() const
{
    OpenFileFacts facts;
    // A file whose facts can't be read counts as changed.
    return file_facts_below(root, local, &facts) && unchanged(facts);
}

bool uploaddata::unchanged(const OpenFileFacts &facts) const
{
    // Milliseconds are dropped: 1999 ms gives 1 s, so differences within a second don't count.
    const qint64 currentModified = static_cast<quint32>(facts.modifiedMs / 1000);
    if (currentModified != modified || facts.size != size) {
        qWarning().noquote() << QStringLiteral("facts changed from %1 s %2 bytes to %3 s %4 "
                                               "bytes for %5")
                                    .arg(modified)
                                    .arg(size)
                                    .arg(currentModified)
                                    .arg(facts.size)
                                    .arg(local);
        return false;
    }
    return true;
}

std::shared_ptr<uploaddata> make_uploaddata(const std::shared_ptr<root> &base, const QString &path)
{
    // One look at the open file, as the scans read it. A name the disk keeps
    // decomposed is read through its composed form (the open falls back to
    // the disk's); but where both spellings are there they are two files,
    // and the one asked for is read.
    QString local = path.normalized(QString::NormalizationForm_C);
    // The disk is asked only when composing altered the path. If just one spelling exists, the
    // composed one is kept.
    if (local != path && path_exists_as_is(path) && path_exists_as_is(local))
        local = path;
    OpenFileFacts facts;
    const bool exists = file_facts_below(base ? base->local : QString(), local, &facts);
    // A missing file still gets a description, with size 0 and both times set to InvalidTime.
    if (!exists)
        return make_uploaddata(base, local, 0, InvalidTime, InvalidTime);
    return make_uploaddata(base,
                           local,
                           facts.size,
                           static_cast<quint32>(facts.modifiedMs / 1000),
                           facts.created);
}

std::shared_ptr<uploaddata> make_uploaddata(const std::shared_ptr<root> &base,
                                            const QString &path,
                                            qint64 size,
                                            qint64 modified,
                                            qint64 created)
{
    auto data = std::make_shared<uploaddata>();
    // Done before the mapping, which compares path prefixes: "/data/../x" must become "/x" first.
    // A relative path is resolved against the current directory.
    data->local =
        QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QFileInfo(path).absoluteFilePath();
    if (base) {
        // A path outside the root leaves remote empty. The result is composed again because map
        // adds the root's remote part as it was given.
        data->remote = base->map(data->local).first.normalized(QString::NormalizationForm_C);
        data->root = base->local;
    }
    data->size = size;
    data->modified = modified;
    data->created = created;
    return data;
}

uploadrequest::uploadrequest(std::shared_ptr<uploaddata> uploadData)
    : data(std::move(uploadData))
    , id(++lastRequestId)
{}

handled_error::handled_error(std::shared_ptr<uploadrequest> req)
    : ok(true)
    , request(std::move(req))
{}

// The failed outcome, carrying the error the request ends with; the constructor without an error
// marks it ok.
handled_error::handled_error(std::shared_ptr<uploadrequest> req, const Error &err)
    : error(err)
    , ok(false)
    , request(std::move(req))
{}

} // namespace mupl
