/*
 * Answers the allocate and upload requests of a test service, and keeps the uploaded content in
 * files. An allocation is checked, given a number and remembered; the upload that names this
 * number is joined to any bytes held for it, hashed, and then stored, kept in part for a resume,
 * or dropped. install must run first, as it connects the handlers and the remote tree that stored
 * content is entered into. The handlers and the public methods share their state under one mutex,
 * which is not recursive: the private helpers that touch this state expect it held and must not
 * lock it again.
 */
#include "support/uploadstore.h"

#include "support/servicenames.h"
#include "support/testservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace TestSupport {

namespace {

// The upload addresses the allocations hand out.
const QString UploadPathPattern = QStringLiteral("/files/v1/upload/[0-9]+");

Reply jsonReply(int status, const QJsonObject &object)
{
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    reply.contentType = QByteArrayLiteral("application/json");
    return reply;
}

// The reason goes into the message, so a failing test sees which check refused the request; checks
// run in order, and the first fault is the one named.
Reply badRequest(const QString &why)
{
    return jsonReply(400,
                     QJsonObject{{QStringLiteral("code"), 400},
                                 {QStringLiteral("message"), why},
                                 {QStringLiteral("x-id"), QStringLiteral("test")},
                                 {QStringLiteral("cause"), QStringLiteral("BAD_REQUEST")}});
}

Reply incomplete()
{
    return jsonReply(420,
                     QJsonObject{{QStringLiteral("code"), 420},
                                 {QStringLiteral("message"), QStringLiteral("Incomplete upload")}});
}

// Takes 2024-03-05T10:20:30+01:00, but neither a "Z" in place of the offset nor fractions of a
// second. Only the shape is checked, not the ranges of the numbers.
const QRegularExpression &timeText()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    return pattern;
}

// Why the common headers are wrong; empty when they are right.
QString checkCommonHeaders(const RecordedRequest &request, const QByteArray &token)
{
    if (request.header("Accept") != "application/json")
        return QStringLiteral("Accept");
    // Twelve digits with no leading zero, so 100000000000 is the smallest id accepted.
    static const QRegularExpression id(QStringLiteral("^[1-9][0-9]{11}$"));
    if (!id.match(QString::fromLatin1(request.header("X-ID"))).hasMatch())
        return QStringLiteral("X-ID");
    const QByteArray authorization = request.header("Authorization");
    // "Bearer " is seven characters long, so a header of that size carries no token.
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7)
        return QStringLiteral("Authorization");
    // With no required token set, any non-empty bearer token passes.
    if (!token.isEmpty() && authorization != "Bearer " + token)
        return QStringLiteral("token");
    if (!request.hasHeader("X-Mfs-DeviceName-Base64") || !request.hasHeader("User-Agent"))
        return QStringLiteral("device or agent");
    return {};
}

// Removes the file (when named) as the scope ends.
struct RemovedAtExit
{
    QString file;
    ~RemovedAtExit()
    {
        if (!file.isEmpty())
            QFile::remove(file);
    }
};

} // namespace

// m_dir is read from m_ownDir, so m_ownDir must stay declared before it in the class: members are
// initialised in the order of their declaration.
UploadStore::UploadStore()
    : m_ownDir(std::make_unique<QTemporaryDir>())
    , m_dir(m_ownDir->path())
{}

// The temporary folder goes with m_ownDir. A folder given to setDirectory is not removed here.
UploadStore::~UploadStore() = default;

void UploadStore::setDirectory(const QString &dir, bool spoolBodies)
{
    QMutexLocker locker(&m_mutex);
    m_dir = dir;
    m_spool = spoolBodies;
}

void UploadStore::setPublishDirectory(const QString &dir)
{
    QMutexLocker locker(&m_mutex);
    // Cleaning drops a trailing slash, which publish relies on when it compares the target with
    // this folder plus one slash. An empty dir stays empty and turns publishing off.
    m_publishDir = QDir::cleanPath(dir);
}

// With the folder /pub, "/mfs/dev/docs/a.txt" is cut to "/dev/docs/a.txt" and shown as
// /pub/dev/docs/a.txt. A failure here is only logged: the upload still counts as stored.
void UploadStore::publish(const QString &path, const QString &file)
{
    if (m_publishDir.isEmpty())
        return;
    // The file-system API's prefix is no part of the name.
    const QString relative = path.startsWith(QLatin1String("/mfs/")) ? path.mid(4) : path;
    // Cleaning resolves ".." before the comparison, so "/../x" under /pub becomes /x and is
    // refused. The slash in the compared prefix also keeps a neighbour such as /pub2 out.
    const QString target = QDir::cleanPath(m_publishDir + QLatin1Char('/') + relative);
    if (!target.startsWith(m_publishDir + QLatin1Char('/')))
        return;
    // Under a new name first, then over the old version in one rename.
    const QString fresh =
        QFileInfo(target).path() + QStringLiteral("/.publishing-") + QString::number(m_files);
    // The folder has to exist before the link is tried. A hard link costs no copying but cannot
    // cross file systems, hence the copy as the second choice. The number in the fresh name is the
    // one newFile has just used for the stored file, so it does not recur in this run.
    const bool placed =
        QDir().mkpath(QFileInfo(target).path())
        && (::link(QFile::encodeName(file).constData(), QFile::encodeName(fresh).constData()) == 0
            || QFile::copy(file, fresh));
    // rename replaces an existing target in one step, so a reader of the folder finds either the
    // old version or the new one, not a half-written file.
    if (!placed
        || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData())
               != 0) {
        QFile::remove(fresh);
        qWarning("upload store: cannot show %s", qUtf8Printable(target));
    }
}

void UploadStore::install(TestService &service)
{
    {
        // Spooling is decided here from the values set so far; a later setDirectory does not
        // change what the service was told.
        QMutexLocker locker(&m_mutex);
        if (m_spool)
            service.setBodySpool("POST", UploadPathPattern, m_dir);
    }
    // The rate is copied under the lock and handed over after its release, so setBodyReadRate is
    // not called with m_mutex held.
    qint64 rate = 0;
    {
        QMutexLocker locker(&m_mutex);
        // Both pointers are borrowed, so the service and its tree must outlive the use of this
        // store.
        m_tree = &service.tree();
        m_service = &service;
        rate = m_readRate;
    }
    if (rate > 0)
        service.setBodyReadRate("POST", UploadPathPattern, rate);
    // The handlers capture this store by pointer and the service by reference, so the store must
    // live as long as requests can arrive.
    service.setHandler("POST",
                       QStringLiteral("/files/v1/allocate"),
                       [this, &service](const RecordedRequest &request) {
                           return allocate(service, request);
                       });
    service.setHandler("POST", UploadPathPattern, [this](const RecordedRequest &request) {
        return upload(request);
    });
}

void UploadStore::setReadRate(qint64 bytesPerSecond)
{
    // Before install there is no service, and the rate just waits in m_readRate for install to
    // pass on. Afterwards it goes to the service at once, zero included, which lifts an earlier
    // limit.
    TestService *service = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        m_readRate = bytesPerSecond;
        service = m_service;
    }
    if (service)
        service->setBodyReadRate("POST", UploadPathPattern, bytesPerSecond);
}

QString UploadStore::treePath(const QString &path) const
{
    // The sync engine uploads under the root name "Sync": its files live in
    // the uploading account's sync area, where listings show them. A backup
    // names the account's file system, "/mfs/<device>/<folder>/...": its
    // files live in the account's tree beside the device's folders,
    // "/<user>/<device>/<folder>/...", where Browse lists them.
    static const QLatin1String syncRoot("Sync/");
    static const QLatin1String backupRoot("/mfs/");
    const bool sync = path.startsWith(syncRoot);
    if ((!sync && !path.startsWith(backupRoot)) || !m_tree)
        return path;
    // The user name is part of the tree path, so without a sole account there is nothing to build
    // it from and the path stays as allocated.
    const QString user = m_tree->soleAccount();
    if (user.isEmpty())
        return path;
    // Both cuts keep the slash that ends the root. For the account "u", "/mfs/dev/docs/a" is cut
    // to "/dev/docs/a" and becomes "/u/dev/docs/a"; "Sync/a.txt" leaves "/a.txt" to follow the
    // sync area.
    return sync ? RemoteTree::syncArea(user) + path.mid(syncRoot.size() - 1)
                : QLatin1Char('/') + user + path.mid(backupRoot.size() - 1);
}

QString UploadStore::spelling(const QString &path) const
{
    // The tree knows what became of a name since (moved away, the spelling
    // goes with it); without one, the first spelling stored.
    if (m_tree)
        return m_tree->spellingNow(path);
    return m_spellings.value(serviceNameKey(path), path);
}

// An accepted MD5 holds no newline, so the last newline in the key parts path and MD5 without
// doubt, and the same path with other content gets a key of its own.
QString UploadStore::heldKey(const QString &path, const QString &md5)
{
    return path + QLatin1Char('\n') + md5;
}

Reply UploadStore::allocate(TestService &service, const RecordedRequest &request)
{
    QMutexLocker locker(&m_mutex);
    const QString headers = checkCommonHeaders(request, m_requiredToken);
    if (!headers.isEmpty())
        return badRequest(QStringLiteral("bad header: ") + headers);
    if (request.header("Content-Type") != "application/json")
        return badRequest(QStringLiteral("bad header: Content-Type"));
    // A missing header reads as 0 and so fails for any body that is not empty.
    if (request.header("Content-Length").toLongLong() != request.body.size())
        return badRequest(QStringLiteral("bad header: Content-Length"));
    // Text that is no JSON object gives an empty object here, which the key check below then
    // refuses.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The keys must match exactly: one missing and one too many are both refused. Sorting makes
    // their order in the request irrelevant.
    QStringList keys = body.keys();
    keys.sort();
    if (keys
        != QStringList{QStringLiteral("bytes"),
                       QStringLiteral("created"),
                       QStringLiteral("md5"),
                       QStringLiteral("modified"),
                       QStringLiteral("path")})
        return badRequest(QStringLiteral("bad keys"));
    static const QRegularExpression md5Pattern(QStringLiteral("^[0-9a-f]{32}$"));
    Allocation allocation;
    const QString named = body.value(QStringLiteral("path")).toString();
    // One file of a name in any letter case, kept as first spelled.
    allocation.path = spelling(treePath(named));
    // The answer names the path as stored, a sync or backup upload's as it
    // was asked.
    const QString asked = named.startsWith(QLatin1String("Sync/"))
                                  || named.startsWith(QLatin1String("/mfs/"))
                              ? named
                              : allocation.path;
    allocation.asked = named;
    allocation.md5 = body.value(QStringLiteral("md5")).toString();
    const QJsonValue bytes = body.value(QStringLiteral("bytes"));
    // A value that is no number becomes -1 and is refused below; 0 is a valid size, for an empty
    // file.
    allocation.size = static_cast<qint64>(bytes.toDouble(-1));
    if (!bytes.isDouble() || allocation.size < 0 || allocation.path.isEmpty()
        || !md5Pattern.match(allocation.md5).hasMatch()
        || !timeText().match(body.value(QStringLiteral("created")).toString()).hasMatch()
        || !timeText().match(body.value(QStringLiteral("modified")).toString()).hasMatch())
        return badRequest(QStringLiteral("bad values"));

    // The offset is taken into account: 1970-01-01T01:00:10+01:00 is stored as 10.
    allocation.created =
        QDateTime::fromString(body.value(QStringLiteral("created")).toString(), Qt::ISODate)
            .toSecsSinceEpoch();
    allocation.modified =
        QDateTime::fromString(body.value(QStringLiteral("modified")).toString(), Qt::ISODate)
            .toSecsSinceEpoch();
    // Content already stored needs no upload, so no allocation number is used up and no address is
    // given.
    if (holdsStored(allocation.path, allocation.md5))
        return jsonReply(200,
                         QJsonObject{{QStringLiteral("path"), asked},
                                     {QStringLiteral("state"), QStringLiteral("done")}});

    const QString heldFile = m_held.value(heldKey(allocation.path, allocation.md5));
    const qint64 held = heldFile.isEmpty() ? 0 : QFileInfo(heldFile).size();
    // A scripted position wins and is not checked against what is held. Otherwise a held part
    // shorter than the file is resumed: with 8 MiB held of 10 MiB the answer is 8 MiB. A held part
    // as long as the size asked for, or longer, leaves nothing to resume, so the upload starts at
    // 0.
    allocation.resume =
        m_scriptedResume != -2 ? m_scriptedResume : (held < allocation.size ? held : 0);
    // Numbers start at 1, so 0 names no allocation; upload relies on this for addresses it cannot
    // parse.
    const int number = ++m_lastAllocation;
    m_allocations.insert(number, allocation);
    const QString url =
        m_scriptedUploadUrl.isEmpty()
            ? service.url(QStringLiteral("/files/v1/upload/%1").arg(number)).toString()
            : m_scriptedUploadUrl;
    QJsonObject answer{{QStringLiteral("name"), asked.section(QLatin1Char('/'), -1)},
                       {QStringLiteral("path"), asked},
                       {QStringLiteral("state"), QStringLiteral("incomplete")},
                       {QStringLiteral("upload_url"), url},
                       {QStringLiteral("bytes"), static_cast<double>(allocation.size)},
                       {QStringLiteral("resume_pos"), static_cast<double>(allocation.resume)}};
    Reply reply = jsonReply(202, answer);
    // Position 1 is just behind the opening brace of the compact JSON. The members go in as raw
    // bytes because a QJsonObject cannot hold the same key twice.
    reply.body.insert(1, m_answerPrefix);
    return reply;
}

Reply UploadStore::upload(const RecordedRequest &request)
{
    QMutexLocker locker(&m_mutex);
    // Counted before any check, so the bodies of refused and cut-short uploads are included.
    m_bodyBytes += request.bodySize;
    // A spooled body is copied into the content file below, then goes.
    const RemovedAtExit spooled{request.bodyFile};
    const QString headers = checkCommonHeaders(request, m_requiredToken);
    if (!headers.isEmpty())
        return badRequest(QStringLiteral("bad header: ") + headers);
    // "/files/v1/upload/12" gives 12. A number too large for int gives 0, which finds no
    // allocation.
    const int number = request.path.mid(request.path.lastIndexOf('/') + 1).toInt();
    const auto found = m_allocations.constFind(number);
    if (found == m_allocations.constEnd())
        return badRequest(QStringLiteral("no such allocation"));
    const Allocation allocation = *found;
    const QString key = heldKey(allocation.path, allocation.md5);
    // A negative scripted position was sent to the client as it is, but here it counts as a start
    // from the beginning.
    const qint64 resume = allocation.resume > 0 ? allocation.resume : 0;
    // The end of the range is inclusive: 10000000 bytes resumed at 4194304 need
    // "bytes=4194304-9999999". An upload from the start must have no range.
    const QByteArray expectedRange =
        resume > 0 ? QStringLiteral("bytes=%1-%2").arg(resume).arg(allocation.size - 1).toLatin1()
                   : QByteArray();
    if (request.header("Range") != expectedRange)
        return badRequest(QStringLiteral("bad header: Range"));
    if (request.header("Content-Type") != "application/octet-stream")
        return badRequest(QStringLiteral("bad header: Content-Type"));
    // This is the length the client promised, and it must be exactly the rest of the file. How
    // much really arrived is request.bodySize, compared further down.
    const qint64 announced = request.header("Content-Length").toLongLong();
    if (announced != allocation.size - resume)
        return badRequest(QStringLiteral("bad header: Content-Length"));

    // Looked up afresh, since the held bytes may have changed after the allocation was made, and a
    // scripted position may lie beyond them.
    const QString heldFile = m_held.value(key);
    const qint64 heldSize = heldFile.isEmpty() ? 0 : QFileInfo(heldFile).size();
    if (heldSize < resume)
        return incomplete(); // resumed from bytes the service does not hold

    // The content: the held bytes before the resume position, then the body,
    // in a new file hashed while written.
    const QString partial = newFile(QStringLiteral("partial-"));
    QFile out(partial);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Copies exactly the given number of bytes in pieces of up to 1 MiB, so large files do not
    // fill the memory. A source that ends early or a short write gives false. Each piece is hashed
    // as it is written, so the hash covers the held part and the body in file order.
    const auto copy = [&out, &hash](const QString &from, qint64 bytes) {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        QByteArray buffer;
        while (bytes > 0) {
            buffer = in.read(qMin<qint64>(bytes, 1024 * 1024));
            if (buffer.isEmpty() || out.write(buffer) != buffer.size())
                return false;
            hash.addData(buffer);
            bytes -= buffer.size();
        }
        return true;
    };
    // Only the first resume bytes of the held file are taken, even when it is longer, because the
    // body continues from there.
    bool written = out.open(QIODevice::WriteOnly) && (resume == 0 || copy(heldFile, resume));
    if (written && !request.bodyFile.isEmpty()) {
        written = copy(request.bodyFile, request.bodySize);
    } else if (written) {
        written = out.write(request.body) == request.body.size();
        hash.addData(request.body);
    }
    // Closed before the error is read: buffered bytes may reach the disk only now, and a full disk
    // would show only here.
    out.close();
    if (!written || out.error() != QFileDevice::NoError) {
        QFile::remove(partial);
        return jsonReply(507,
                         QJsonObject{{QStringLiteral("code"), 507},
                                     {QStringLiteral("message"),
                                      QStringLiteral("Cannot write the upload")}});
    }
    const qint64 size = resume + request.bodySize;

    if (request.bodySize < announced) {
        // Cut short: the whole chunks stay for a resume.
        const qint64 whole = size / m_chunkSize * m_chunkSize;
        // The new part replaces the held one only when it is longer, so a retry that breaks off
        // early does not lose earlier progress. Less than one chunk gives 0 and is not held.
        if (whole > heldSize && QFile::resize(partial, whole)) {
            // The old file is removed before the insert below overwrites its entry, the only place
            // in the store where its name is kept.
            if (!heldFile.isEmpty())
                QFile::remove(heldFile);
            m_held.insert(key, partial);
        } else {
            QFile::remove(partial);
        }
        return incomplete();
    }
    const QString md5 = QString::fromLatin1(hash.result().toHex());
    // The hash includes the resumed bytes, so a wrong held part fails here too. Only the new file
    // goes; what was held before stays.
    if (size != allocation.size || md5 != allocation.md5) {
        QFile::remove(partial);
        return incomplete();
    }
    // Verified: only now under a stored file's name.
    const QString final = newFile(QStringLiteral("stored-"));
    // Both names come from newFile under the same lock and so lie in the same folder.
    if (!QFile::rename(partial, final)) {
        QFile::remove(partial);
        return jsonReply(507,
                         QJsonObject{{QStringLiteral("code"), 507},
                                     {QStringLiteral("message"),
                                      QStringLiteral("Cannot keep the upload")}});
    }
    // The held bytes are dropped only once the whole file has its final name; a failed rename
    // leaves them for another try.
    if (!heldFile.isEmpty())
        QFile::remove(heldFile);
    m_held.remove(key);
    // The earlier content stays as the file's earlier revision.
    m_stored.insert(allocation.path, final);
    m_spellings.insert(serviceNameKey(allocation.path), allocation.path);
    // A backup shows under its device as asked, <device>/<folder>/...
    publish(allocation.asked.startsWith(QLatin1String("/mfs/")) ? allocation.asked
                                                                 : allocation.path,
            final);
    // A path not seen before starts at 0, so its first upload gives 1.
    ++m_completed[allocation.path];
    if (m_tree) {
        RemoteTree::Revision revision;
        revision.md5 = md5.toLatin1();
        revision.size = size;
        revision.created = allocation.created;
        revision.modified = allocation.modified;
        // The revision carries the file's name, not its bytes, so the file must stay in place as
        // long as the tree refers to it.
        revision.content = final;
        m_tree->storeRevision(allocation.path,
                              revision,
                              RemoteTree::requestActor(request, allocation.path));
    }
    return jsonReply(200, QJsonObject{{QStringLiteral("state"), QStringLiteral("done")}});
}

QString UploadStore::newFile(const QString &prefix)
{
    // The folder may hold files of an earlier run of the service (the
    // standalone service keeps its folder): never reuse their names.
    QString name;
    // The name is only chosen, not created; holding m_mutex keeps two uploads from picking the
    // same one. All prefixes share the counter, so in an empty folder partial-1 is followed by
    // stored-2.
    do
        name = m_dir + QLatin1Char('/') + prefix + QString::number(++m_files);
    while (QFileInfo::exists(name));
    return name;
}

QByteArray UploadStore::readAll(const QString &file)
{
    QFile in(file);
    if (file.isEmpty() || !in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = in.readAll();
    // Keeps an empty file apart from a missing one: the first gives an empty array that is not
    // null, the second a null one.
    return content.isNull() ? QByteArray("") : content;
}

void UploadStore::setChunkSize(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    // At least 1, because upload divides by it.
    m_chunkSize = bytes > 0 ? bytes : 1;
}

// Applies to allocations made from now on; earlier ones keep the position they were answered with.
// A position beyond the held bytes makes the upload itself end in 420. The value -2 is the mark
// for no script.
void UploadStore::setScriptedResume(qint64 position)
{
    QMutexLocker locker(&m_mutex);
    m_scriptedResume = position;
}

void UploadStore::clearScriptedResume()
{
    QMutexLocker locker(&m_mutex);
    m_scriptedResume = -2;
}

// An empty address brings back the store's own numbered one.
void UploadStore::setScriptedUploadUrl(const QString &url)
{
    QMutexLocker locker(&m_mutex);
    m_scriptedUploadUrl = url;
}

void UploadStore::setAnswerPrefix(const QByteArray &members)
{
    QMutexLocker locker(&m_mutex);
    m_answerPrefix = members;
}

// An empty token turns the comparison off again.
void UploadStore::setRequiredToken(const QByteArray &accessToken)
{
    QMutexLocker locker(&m_mutex);
    m_requiredToken = accessToken;
}

// Only a forecast: an allocation made in between takes this number, and a scripted address is not
// considered.
QString UploadStore::nextUploadPath() const
{
    QMutexLocker locker(&m_mutex);
    return QStringLiteral("/files/v1/upload/%1").arg(m_lastAllocation + 1);
}

// hasFile has to come first, as it fills in the record the later conditions read. A deleted file,
// or one without a content file, counts as not stored and must be uploaded again.
bool UploadStore::holdsStored(const QString &path, const QString &md5) const
{
    RemoteTree::File file;
    return m_tree && m_tree->hasFile(path, &file) && !file.deleted && !file.content.isEmpty()
           && QString::fromLatin1(file.md5) == md5;
}

// The path is the one in the tree, such as "/u/dev/docs/a", not the "/mfs/..." form of the
// request.
QByteArray UploadStore::stored(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    return m_tree ? readAll(m_tree->contentFile(path)) : QByteArray();
}

bool UploadStore::isStored(const QString &path) const
{
    QMutexLocker locker(&m_mutex);
    return m_tree && !m_tree->contentFile(path).isEmpty();
}

// The caller gets a copy and can read it without the lock while uploads go on.
QHash<QString, int> UploadStore::completedUploads() const
{
    QMutexLocker locker(&m_mutex);
    return m_completed;
}

// Takes the path as the store keeps it, after the change to a tree path, since the key was made
// from that; the "Sync/..." form finds nothing once it has been mapped to an account.
qint64 UploadStore::held(const QString &path, const QString &md5) const
{
    QMutexLocker locker(&m_mutex);
    const QString file = m_held.value(heldKey(path, md5));
    return file.isEmpty() ? 0 : QFileInfo(file).size();
}

qint64 UploadStore::bodyBytesReceived() const
{
    QMutexLocker locker(&m_mutex);
    return m_bodyBytes;
}

void UploadStore::clear()
{
    QMutexLocker locker(&m_mutex);
    // What uploads put into the tree goes with them.
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
        // The tree forgets the file before its content is deleted, so it does not point to a file
        // that is gone.
        if (m_tree)
            m_tree->forgetFile(it.key());
        QFile::remove(it.value());
    }
    for (const QString &file : qAsConst(m_held))
        QFile::remove(file);
    m_stored.clear();
    m_spellings.clear();
    m_held.clear();
    m_completed.clear();
    // Addresses handed out earlier now get 400. The counters for allocations and file names run
    // on, so an old address cannot meet a new allocation. The folders, chunk size, read rate and
    // required token also stay as set.
    m_allocations.clear();
    m_scriptedResume = -2;
    m_scriptedUploadUrl.clear();
    m_answerPrefix.clear();
    m_bodyBytes = 0;
}

} // namespace TestSupport
