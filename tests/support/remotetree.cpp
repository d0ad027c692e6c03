#include "support/remotetree.h"

#include "mftp/tasks/cphashtask.h"
#include "support/testservice.h"

#include <QMutexLocker>
#include <QStringList>
#include <QUrlQuery>

namespace TestSupport {

namespace {

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool inside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

// A control character the service refuses in a name.
bool hasControlCharacter(const QString &path)
{
    for (const QChar c : path) {
        if (c.unicode() < 32 || c.unicode() == 127 || c.unicode() == 0x2028)
            return true;
    }
    return false;
}

// A form value, wholly decoded ("%26" is "&" here, unlike in QUrlQuery).
QString formValue(const QByteArray &body, const QByteArray &name)
{
    for (const QByteArray &pair : body.split('&')) {
        const int equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals) == name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return QString();
}

Reply notFound(const RecordedRequest &request)
{
    return Reply::error(404, 404, "No such resource", "not-found", {}, request.header("X-ID"));
}

Reply refused(int status, const QByteArray &message)
{
    return Reply::error(status, status, message, "refused");
}

QByteArray folderXml(const QString &path, bool deleted)
{
    QByteArray xml = "<folder name=\"" + escaped(nameOf(path)) + "\"";
    if (deleted)
        xml += " deleted=\"true\"";
    xml += "><path>" + escaped(parentOf(path)) + "</path><abspath>" + escaped(path)
           + "</abspath></folder>";
    return xml;
}

QByteArray fileUuid(const QString &path)
{
    return "u-" + QByteArray::number(qHash(path));
}

QByteArray fileXml(const QString &path, const RemoteTree::File &file)
{
    QByteArray xml = "<file name=\"" + escaped(nameOf(path)) + "\" uuid=\"" + fileUuid(path) + "\"";
    if (file.deleted)
        xml += " deleted=\"true\"";
    xml += "><path>" + escaped(parentOf(path)) + "</path><abspath>" + escaped(path) + "</abspath>";
    if (file.shared)
        xml += QByteArray("<publicSharePath>") + RemoteTree::ShareLinkPrefix + fileUuid(path)
               + "</publicSharePath>";
    xml += QByteArray("<currentRevision><number>1</number><state>")
           + (file.complete ? "COMPLETED" : "INCOMPLETE") + "</state><size>"
           + QByteArray::number(file.size) + "</size><md5>" + file.md5
           + "</md5></currentRevision></file>";
    return xml;
}

QByteArray mountpointXml(const QString &path, bool deleted)
{
    const QStringList sections = path.split(QLatin1Char('/'));
    QByteArray xml = "<mountPoint><name>" + escaped(sections.value(3)) + "</name>";
    if (deleted)
        xml += "<deleted>true</deleted>";
    xml += "<path>" + escaped(path) + "</path><device>" + escaped(sections.value(2))
           + "</device><user>" + escaped(sections.value(1)) + "</user></mountPoint>";
    return xml;
}

// The account record as the service writes it: the lock flags before the
// cause, the devices inside.
QByteArray accountXml(const RemoteTree::Account &account)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<user>";
    if (!account.username.isEmpty())
        xml += "<username>" + escaped(account.username) + "</username>";
    xml += "<account-type>PERSONAL</account-type><read-locked>"
           + QByteArray(account.readLocked ? "true" : "false") + "</read-locked><soon-terminate>"
           + QByteArray(account.soonTerminated ? "true" : "false") + "</soon-terminate>";
    if (!account.lockedCause.isEmpty())
        xml += "<locked-cause>" + escaped(account.lockedCause) + "</locked-cause>";
    xml += "<devices>";
    for (const QString &device : account.devices)
        xml += "<device><name>" + escaped(device) + "</name><type>LAPTOP</type></device>";
    return xml + "</devices></user>";
}

} // namespace

void RemoteTree::install(TestService &service, Fallback readFile)
{
    service.setHandler("POST", QStringLiteral("/mfs/.*"), [this](const RecordedRequest &request) {
        return post(request);
    });
    service.setHandler("GET",
                       QStringLiteral("/mfs/.*"),
                       [this, readFile](const RecordedRequest &request) {
                           return get(request, readFile);
                       });
    service.setHandler({},
                       QStringLiteral("/rest/(token|webrest)/.*"),
                       [this](const RecordedRequest &request) { return rest(request); });
}

void RemoteTree::addMountpoint(const QString &path, bool deleted)
{
    QMutexLocker locker(&m_mutex);
    m_mountpoints.insert(path, deleted);
}

void RemoteTree::addFolder(const QString &path, bool deleted)
{
    QMutexLocker locker(&m_mutex);
    for (QString folder = parentOf(path); folder.count(QLatin1Char('/')) > 3;
         folder = parentOf(folder))
        m_folders.insert(folder, false);
    m_folders.insert(path, deleted);
}

void RemoteTree::addFile(const QString &path, const File &file)
{
    QMutexLocker locker(&m_mutex);
    m_files.insert(path, file);
}

void RemoteTree::addShare(const QString &uuid, const Share &share)
{
    QMutexLocker locker(&m_mutex);
    m_shares.insert(uuid, share);
}

void RemoteTree::refuseCopiesAsDuplicateRoot(int count)
{
    QMutexLocker locker(&m_mutex);
    m_refusedCopies = count;
}

bool RemoteTree::hasMountpoint(const QString &path, bool *deleted) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_mountpoints.constFind(path);
    if (found != m_mountpoints.cend() && deleted)
        *deleted = *found;
    return found != m_mountpoints.cend();
}

bool RemoteTree::hasFolder(const QString &path, bool *deleted) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_folders.constFind(path);
    if (found != m_folders.cend() && deleted)
        *deleted = *found;
    return found != m_folders.cend();
}

bool RemoteTree::hasFile(const QString &path, File *file) const
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_files.constFind(path);
    if (found != m_files.cend() && file)
        *file = *found;
    return found != m_files.cend();
}

bool RemoteTree::hasShare(const QString &uuid) const
{
    QMutexLocker locker(&m_mutex);
    return m_shares.contains(uuid);
}

void RemoteTree::setAccount(const QString &user, const Account &account)
{
    QMutexLocker locker(&m_mutex);
    m_accounts.insert(user, account);
}

QMap<QString, QString> RemoteTree::devices() const
{
    QMutexLocker locker(&m_mutex);
    return m_devices;
}

QString RemoteTree::shareToken() const
{
    QMutexLocker locker(&m_mutex);
    return m_shareToken;
}

void RemoteTree::clear()
{
    QMutexLocker locker(&m_mutex);
    m_devices.clear();
    m_mountpoints.clear();
    m_folders.clear();
    m_files.clear();
    m_shares.clear();
    m_accounts.clear();
    m_shareToken.clear();
    m_refusedCopies = 0;
}

Reply RemoteTree::post(const RecordedRequest &request)
{
    const QString path = QString::fromUtf8(request.path).mid(4); // below "/mfs"
    const QStringList sections = path.split(QLatin1Char('/'));
    const QUrlQuery query = request.query();
    QMutexLocker locker(&m_mutex);
    if (sections.size() == 3 && query.isEmpty() && request.body.startsWith("cid="))
        return createDevice(sections, request);
    const bool mountpointQuery = query.isEmpty() || query.hasQueryItem(QStringLiteral("dl"))
                                 || query.hasQueryItem(QStringLiteral("rs"));
    if (sections.size() == 4 && mountpointQuery && request.body.isEmpty())
        return mountpoint(path, query);
    if (sections.size() < 4)
        return notFound(request);
    if (hasControlCharacter(path))
        return refused(400, "Illegal character in path");
    if (query.hasQueryItem(QStringLiteral("mkDir")))
        return makeFolder(path);
    if (query.hasQueryItem(QStringLiteral("dlDir")))
        return deleteFolder(path);
    if (query.hasQueryItem(QStringLiteral("dl")))
        return deleteFile(path);
    if (query.hasQueryItem(QStringLiteral("mv")))
        return move(path, query.queryItemValue(QStringLiteral("mv"), QUrl::FullyDecoded), false);
    if (query.hasQueryItem(QStringLiteral("mvDir")))
        return move(path, query.queryItemValue(QStringLiteral("mvDir"), QUrl::FullyDecoded), true);
    if (query.hasQueryItem(QStringLiteral("cphash")))
        return copyByHash(path, request);
    return notFound(request);
}

Reply RemoteTree::createDevice(const QStringList &sections, const RecordedRequest &request)
{
    const auto value = [&request](const char *name) {
        return formValue(request.body, name);
    };
    const QString name = sections.value(2);
    m_devices.insert(name,
                     value("cid") + QLatin1Char(' ') + value("type") + QLatin1Char(' ')
                         + value("display_name"));
    return Reply::ok("<device><name>" + escaped(name) + "</name><type>" + escaped(value("type"))
                     + "</type><sid>" + escaped(value("cid")) + "</sid><user>"
                     + escaped(sections.value(1)) + "</user></device>");
}

Reply RemoteTree::mountpoint(const QString &path, const QUrlQuery &query)
{
    const auto found = m_mountpoints.find(path);
    if (query.hasQueryItem(QStringLiteral("dl")) || query.hasQueryItem(QStringLiteral("rs"))) {
        if (found == m_mountpoints.end())
            return refused(404, "No such mountpoint");
        *found = query.hasQueryItem(QStringLiteral("dl"));
        return Reply::ok(mountpointXml(path, *found));
    }
    // A deleted mountpoint stays deleted until it is restored.
    if (found == m_mountpoints.end())
        m_mountpoints.insert(path, false);
    return Reply::ok(mountpointXml(path, m_mountpoints.value(path)));
}

Reply RemoteTree::makeFolder(const QString &path)
{
    for (QString folder = parentOf(path); folder.count(QLatin1Char('/')) > 3;
         folder = parentOf(folder)) {
        if (!m_folders.contains(folder))
            m_folders.insert(folder, false);
    }
    m_folders.insert(path, false);
    return Reply::ok(folderXml(path, false));
}

Reply RemoteTree::deleteFolder(const QString &path)
{
    if (!m_folders.contains(path))
        return refused(404, "No such folder");
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        if (it.key() == path || inside(it.key(), path))
            *it = true;
    }
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (inside(it.key(), path))
            it->deleted = true;
    }
    return Reply::ok(QByteArray()); // the service answers a folder delete with nothing
}

Reply RemoteTree::deleteFile(const QString &path)
{
    const auto found = m_files.find(path);
    if (found == m_files.end() || found->deleted)
        return refused(404, "No such file");
    found->deleted = true;
    return Reply::ok(fileXml(path, *found));
}

Reply RemoteTree::move(const QString &path, const QString &target, bool folder)
{
    if (folder) {
        if (!m_folders.contains(path))
            return refused(404, "No such folder");
        QMap<QString, bool> folders;
        for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
            const bool moved = it.key() == path || inside(it.key(), path);
            folders.insert(moved ? target + it.key().mid(path.size()) : it.key(), it.value());
        }
        m_folders = folders;
        QMap<QString, File> files;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            files.insert(inside(it.key(), path) ? target + it.key().mid(path.size()) : it.key(),
                         *it);
        m_files = files;
        return Reply::ok(folderXml(target, false));
    }
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return refused(404, "No such file");
    const File file = *found;
    m_files.erase(found);
    m_files.insert(target, file);
    return Reply::ok(fileXml(target, file));
}

Reply RemoteTree::copyByHash(const QString &path, const RecordedRequest &request)
{
    if (m_refusedCopies > 0) {
        --m_refusedCopies;
        return refused(400,
                       QByteArray("Duplicate backup root: ") + Mftp::UniqueMountpointException);
    }
    const QByteArray md5 = request.query().queryItemValue(QStringLiteral("cphash")).toLatin1();
    for (const File &stored : qAsConst(m_files)) {
        if (stored.md5 == md5 && stored.complete && !stored.deleted) {
            File copy = stored;
            m_files.insert(path, copy);
            return Reply::ok(fileXml(path, copy));
        }
    }
    return refused(404, "No content with this checksum");
}

Reply RemoteTree::get(const RecordedRequest &request, const Fallback &readFile)
{
    const QString mode = request.query().queryItemValue(QStringLiteral("mode"));
    const QString path = QString::fromUtf8(request.path).mid(4);
    QMutexLocker locker(&m_mutex);
    if (mode.isEmpty() && path.count(QLatin1Char('/')) == 1) {
        const auto account = m_accounts.constFind(path.mid(1));
        if (account != m_accounts.cend()) {
            Account record = *account;
            if (record.withCreatedDevices) {
                for (auto device = m_devices.cbegin(); device != m_devices.cend(); ++device) {
                    if (!record.devices.contains(device.key()))
                        record.devices << device.key();
                }
            }
            return Reply::ok(accountXml(record));
        }
    }
    if (mode == QLatin1String("enableShare"))
        return enableShare(path);
    if (mode != QLatin1String("list") && mode != QLatin1String("ic")) {
        locker.unlock();
        return readFile(request);
    }
    return mode == QLatin1String("list") ? list(path) : incomplete(path);
}

Reply RemoteTree::enableShare(const QString &path)
{
    const auto found = m_files.find(path);
    if (found == m_files.end() || found->deleted)
        return refused(404, "No such file");
    found->shared = true;
    return Reply::ok(fileXml(path, *found));
}

Reply RemoteTree::list(const QString &path)
{
    if (!m_folders.contains(path) && !m_mountpoints.contains(path))
        return refused(404, "No such folder");
    int files = 0;
    int folders = 0;
    // One folder element per folder, each with its path and its own files,
    // nested as the service nests them.
    std::function<QByteArray(const QString &)> folderTree = [&](const QString &folder) {
        ++folders;
        QByteArray xml = "<folder name=\"" + escaped(nameOf(folder)) + "\"";
        if (m_folders.value(folder))
            xml += " deleted=\"true\"";
        xml += "><path>" + escaped(parentOf(folder)) + "</path><folders>";
        for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
            if (parentOf(it.key()) == folder)
                xml += folderTree(it.key());
        }
        xml += "</folders><files>";
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            if (parentOf(it.key()) != folder)
                continue;
            if (it->complete)
                ++files;
            xml += fileXml(it.key(), *it);
        }
        return xml + "</files></folder>";
    };
    Reply reply = Reply::ok("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + folderTree(path));
    reply.headers.append({"path_list_total_files", QByteArray::number(files)});
    reply.headers.append({"path_list_total_folders", QByteArray::number(folders)});
    return reply;
}

Reply RemoteTree::incomplete(const QString &path)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>";
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        if (inside(it.key(), path) && !it->complete)
            xml += fileXml(it.key(), *it);
    }
    return Reply::ok(xml + "</files>");
}

Reply RemoteTree::rest(const RecordedRequest &request)
{
    const QStringList sections = QString::fromUtf8(request.path).split(QLatin1Char('/'));
    // "", "rest", "token" | "webrest", user, ...
    const QString user = sections.value(3);
    QMutexLocker locker(&m_mutex);
    if (sections.value(2) == QLatin1String("token")
        && sections.value(4) == QLatin1String("createToken")) {
        m_shareToken = QStringLiteral("share-%1").arg(++m_tokens);
        return Reply::ok("<token><authToken>" + escaped(m_shareToken) + "</authToken><username>"
                         + escaped(user) + "</username></token>");
    }
    const QString action = sections.value(5);
    if (action == QLatin1String("listFolderShares")) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sharedFolders>";
        for (auto it = m_shares.cbegin(); it != m_shares.cend(); ++it) {
            xml += "<sharedFolder uuid=\"" + escaped(it.key()) + "\" status=\"ACTIVE\" title=\""
                   + escaped(it->title) + "\" owner=\"" + escaped(it->owner) + "\" path=\""
                   + escaped(it->path) + "\"/>";
        }
        return Reply::ok(xml + "</sharedFolders>");
    }
    if (request.query().queryItemValue(QStringLiteral("authToken")) != m_shareToken
        || m_shareToken.isEmpty())
        return refused(403, "Invalid share token");
    if (action == QLatin1String("initFolderShare")) {
        const QString path = formValue(request.body, "path");
        const QString uuid = QStringLiteral("s-%1").arg(m_shares.size() + 1);
        m_shares.insert(uuid, {path, user, nameOf(path)});
        return Reply::ok("<result><sharedFolder path=\"" + escaped(path) + "\" uuid=\""
                         + escaped(uuid) + "\" title=\"" + escaped(nameOf(path))
                         + "\" time=\"2026-01-02-T03:04:05Z\" host=\"127.0.0.1\"/>"
                           "<webGuiRedirUrl url=\"https://127.0.0.1/share/"
                         + escaped(uuid) + "\"/></result>");
    }
    if (action == QLatin1String("unshareFolderShare")
        || action == QLatin1String("leaveFolderShare")) {
        const QString uuid = formValue(request.body, "uuid");
        if (!m_shares.remove(uuid))
            return refused(404, "No such share");
        const QByteArray type = action == QLatin1String("unshareFolderShare") ? "DELETE" : "LEAVE";
        return Reply::ok("<sharedFolder uuid=\"" + escaped(uuid) + "\"><operation type=\"" + type
                         + "\">success</operation></sharedFolder>");
    }
    return notFound(request);
}

} // namespace TestSupport
