#include "sync/core/filters/casepairs.h"

#include "foundation/log/logger.h"
#include "sync/core/cache/msyncfoldercache.h"
#include "sync/core/msynccontext.h"
#include "sync/core/records/msyncfile.h"
#include "sync/core/store/msyncdatabase.h"
#include "sync/core/syncsetup.h"
#include "sync/core/transforms/transformindex.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MSync {

namespace {

// A folder's names by the form the service compares (folded), as listed
// while the folder had that change time.
struct Listing
{
    qint64 changedNs = -1;
    QHash<QString, QStringList> byFolded;
};

constexpr int kMaxListings = 256;

const Log::LoggerRef casePairsLog("MSMW");

QMutex s_listingsMutex; // guards s_listings
QHash<QString, Listing> s_listings;

qint64 changeTimeNs(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The name as the service compares it: composed (Unicode form C), without
// letter case.
QString folded(const QString &name)
{
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// The names of the folder that fold to the same text as name, name aside.
QStringList twinsIn(const QString &folder, const QString &name)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat info;
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    const QString key = folded(name);
    QMutexLocker locker(&s_listingsMutex);
    auto found = s_listings.find(folder);
    if (found == s_listings.end() || found->changedNs != changeTimeNs(info)) {
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return {};
        }
        Listing listing;
        listing.changedNs = changeTimeNs(info);
        while (const dirent *entry = ::readdir(dir)) {
            const QString entryName = QFile::decodeName(entry->d_name);
            if (entryName == QLatin1String(".") || entryName == QLatin1String(".."))
                continue;
            listing.byFolded[folded(entryName)].append(entryName);
        }
        ::closedir(dir);
        if (s_listings.size() >= kMaxListings)
            s_listings.clear();
        found = s_listings.insert(folder, listing);
    }
    QStringList twins = found->byFolded.value(key);
    twins.removeAll(name);
    return twins;
}

bool isKnown(const msynccontext &context, const QString &path)
{
    if (context.folderCache && context.folderCache->hasFolder(path))
        return true;
    return context.database && context.database->getFileByLocalPath(path).isValid();
}

// The start of the texts that tell the user a name stays here for its twin.
const QString kKeptHere = QStringLiteral("Kept on this computer only: \"");

// Told in this run, or recorded in the database by an earlier one.
bool toldKeptHere(const msynccontext &context, const QString &path)
{
    return transforms::index::instance()->wasReported(path, kKeptHere)
           || (context.database && context.database->isKeptName(path));
}

void recordKeptHere(const msynccontext *context, const QString &path)
{
    if (context && context->database && !context->database->addKeptName(path))
        MLOG_WARN(casePairsLog, QStringLiteral("Unable to record %1 as kept here").arg(path));
}

// Whether twin, a name of folder, holds the item over name: the one the
// engine knows holds it; between two it knows alike (both rows gone with a
// delete at the service, say), the pair keeps the sides the user was told
// of; else the one whose bytes sort first.
bool holdsOver(const msynccontext &context, const QString &folder, const QString &twin,
               const QString &name)
{
    const QString namePath = folder + QLatin1Char('/') + name;
    const QString twinPath = folder + QLatin1Char('/') + twin;
    const bool nameKnown = isKnown(context, namePath);
    const bool twinKnown = isKnown(context, twinPath);
    if (twinKnown != nameKnown)
        return twinKnown;
    const bool nameKept = toldKeptHere(context, namePath);
    if (nameKept != toldKeptHere(context, twinPath))
        return nameKept;
    return QFile::encodeName(twin) < QFile::encodeName(name);
}

} // namespace

QString case_twin_holding(const msynccontext &context, const QString &path)
{
    if (!context.data || context.data->local.isEmpty())
        return QString();
    QString current = context.data->local;
    if (current.endsWith(QLatin1Char('/')))
        current.chop(1);
    if (!path.startsWith(current + QLatin1Char('/')))
        return QString();
    const QStringList names = path.mid(current.size() + 1).split(QLatin1Char('/'));
    for (const QString &name : names) {
        if (name.isEmpty())
            return QString();
        const QString own = current + QLatin1Char('/') + name;
        for (const QString &twin : twinsIn(current, name)) {
            if (holdsOver(context, current, twin, name))
                return current + QLatin1Char('/') + twin;
        }
        current = own;
    }
    return QString();
}

QString form_twin_holding(const msynccontext &context, const QString &folder, const QString &name)
{
    const QString composed = name.normalized(QString::NormalizationForm_C);
    QString holder;
    for (const QString &twin : twinsIn(folder, name)) {
        if (twin.normalized(QString::NormalizationForm_C) == composed
            && holdsOver(context, folder, twin, holder.isEmpty() ? name : holder))
            holder = twin;
    }
    return holder;
}

QStringList case_twins_of(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return {};
    const QString folder = path.left(slash);
    QStringList twins;
    for (const QString &twin : twinsIn(folder, path.mid(slash + 1)))
        twins.append(folder + QLatin1Char('/') + twin);
    return twins;
}

void forget_twin_listings()
{
    QMutexLocker locker(&s_listingsMutex);
    s_listings = QHash<QString, Listing>();
}

bool keep_out_case_twin(const msynccontext &context, const QString &path)
{
    const QString twin = case_twin_holding(context, path);
    if (twin.isEmpty())
        return false;
    report_case_twin(path, twin.mid(twin.lastIndexOf(QLatin1Char('/')) + 1), &context);
    return true;
}

void report_case_twin(const QString &path, const QString &twinName, const msynccontext *context)
{
    // Which of the pair keeps the name is the user's to know across runs.
    recordKeptHere(context ? context : context_instance::current().get(), path);
    // The same text in another Unicode form (a composed "\u00e9" beside an "e"
    // with a combining accent) looks the same to the user: the report says
    // which kind of twin it is.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const bool sameText = name.normalized(QString::NormalizationForm_C)
                          == twinName.normalized(QString::NormalizationForm_C);
    const QString text = sameText
                             ? QStringLiteral(
                                 "Kept on this computer only: \"%1\" is the same name written "
                                 "in another Unicode form, and the service takes the two for "
                                 "one. Rename one of them to sync both.")
                             : QStringLiteral(
                                 "Kept on this computer only: \"%1\" has the same name in "
                                 "another letter case, and the service takes the two for one. "
                                 "Rename one of them to sync both.");
    transforms::index::instance()->report(path, text.arg(twinName));
}

bool is_case_twin_name(const QString &stored, const QString &name)
{
    const QString one = stored.normalized(QString::NormalizationForm_C);
    const QString other = name.normalized(QString::NormalizationForm_C);
    return !one.isEmpty() && one != other && one.toCaseFolded() == other.toCaseFolded();
}

} // namespace MSync
