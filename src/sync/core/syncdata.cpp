#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/fileops.h"
#include "sync/core/syncsetup.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QStringView>

#include <algorithm>

namespace MSync {

namespace {

const Log::LoggerRef syncDataLog("MSD");

// A state file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxStateFileBytes = 64 * 1024;

// A folder path without its trailing "/" ("/" itself stays).
QString withoutTrailingSlash(const QString &path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    return path;
}

// `path` moved from below `from` to below `to`, or an empty text when it
// does not lie in `from` (see syncdata::toLocalPath). A record without both
// roots maps nothing: an empty root would put the path below "/".
QString mapBetweenRoots(const QString &path, const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty() || path.contains(QChar(0)))
        return QString();
    const QString base = withoutTrailingSlash(from);
    if (path == from || path == base)
        return to;
    // The part below the root, looked at in place: every listed file and
    // every row passes here.
    const bool rootEnds = base.endsWith(QLatin1Char('/'));
    const int restAt = rootEnds ? base.size() : base.size() + 1;
    if (path.size() < restAt || !path.startsWith(base)
        || (!rootEnds && path.at(base.size()) != QLatin1Char('/')))
        return QString();
    const QStringView rest = QStringView(path).mid(restAt);
    // One trailing "/" marks a folder; every other section must be a name.
    const QStringView names = rest.endsWith(QLatin1Char('/')) ? rest.chopped(1) : rest;
    for (qsizetype start = 0; !names.isEmpty();) {
        const qsizetype slash = names.indexOf(QLatin1Char('/'), start);
        const QStringView section = names.mid(start, (slash < 0 ? names.size() : slash) - start);
        if (section.isEmpty() || section == QLatin1String(".") || section == QLatin1String(".."))
            return QString();
        if (slash < 0)
            break;
        start = slash + 1;
    }
    // Built in a buffer of its exact size: a confirmation holds one mapped
    // path a file, and appending would leave each one's growth room.
    QString mapped(to.size() + 1 + int(rest.size()), Qt::Uninitialized);
    QChar *out = mapped.data();
    std::copy(to.cbegin(), to.cend(), out);
    out[to.size()] = QLatin1Char('/');
    std::copy(rest.cbegin(), rest.cend(), out + to.size() + 1);
    // Names hold no empty section: only the join (a root ending in "/")
    // or a root itself can double a "/".
    const QChar *unit = mapped.constData();
    for (int i = 1; i < mapped.size(); ++i) {
        if (unit[i] == QLatin1Char('/') && unit[i - 1] == QLatin1Char('/')) {
            mapped.replace(QStringLiteral("//"), QStringLiteral("/"));
            break;
        }
    }
    return mapped;
}

} // namespace

syncdata::syncdata(QString remote_,
                   QString local_,
                   QString username_,
                   QString appdata_,
                   QString databasepath_)
    : remote(std::move(remote_))
    , local(std::move(local_))
    , username(std::move(username_))
    , appdata(std::move(appdata_))
    , databasepath(std::move(databasepath_))
{}

void syncdata::registerMetaType()
{
    qRegisterMetaType<std::shared_ptr<syncdata>>("std::shared_ptr<MSync::syncdata>");
}

bool syncdata::isValid() const
{
    return !username.isEmpty() && !remote.isEmpty() && !local.isEmpty();
}

QByteArray syncdata::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("appdata"), appdata);
    object.insert(QStringLiteral("databasepath"), databasepath);
    object.insert(QStringLiteral("local"), local);
    object.insert(QStringLiteral("remote"), remote);
    object.insert(QStringLiteral("username"), username);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool syncdata::save(const QString &path) const
{
    // A failed write never leaves a truncated state file, and a link planted
    // at the state file's name is replaced, never followed.
    const QByteArray json = toJson();
    qint64 written = 0;
    const Platform::OsResult result = Platform::writePrivateFile(path, json, &written);
    if (!result.ok()) {
        if (result.step == QLatin1String("write"))
            MLOG_WARN(syncDataLog,
                      QStringLiteral("Unable to write. %1 != %2").arg(json.size()).arg(written));
        else
            MLOG_WARN(syncDataLog, QStringLiteral("Unable to create/truncate %1").arg(path));
        return false;
    }
    if (set_hidden(path))
        MLOG_TRACE(syncDataLog, QStringLiteral("set local syncdata state to hidden"));
    else
        MLOG_TRACE(syncDataLog, QStringLiteral("unable to set hidden"));
    return true;
}

bool syncdata::load(const QString &path)
{
    // Only a regular file is a state file: a link is not followed, and a
    // pipe planted at the name does not block the read.
    QByteArray bytes;
    if (!Platform::readPrivateFile(path, kMaxStateFileBytes, &bytes).ok())
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    const auto text = [&object](const char *key) {
        return object.value(QLatin1String(key)).toString();
    };
    const syncdata read(text("remote"),
                        text("local"),
                        text("username"),
                        text("appdata"),
                        text("databasepath"));
    if (!read.isValid())
        return false;
    *this = read;
    return true;
}

QString syncdata::toLocalPath(const QString &remotePath) const
{
    return mapBetweenRoots(remotePath, remote, local);
}

QString syncdata::toRemotePath(const QString &localPath) const
{
    return mapBetweenRoots(localPath, local, remote);
}

} // namespace MSync
