#include "sync/events/unicodenormalizer.h"

#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/platform/beneathwrite.h"
#include "sync/core/local/syncappearance.h"

#include <algorithm>

namespace MSync {

namespace {

const Log::LoggerRef unicodeNormalizerLog("FSEventsWatch");

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

int lastSlash(const QString &path)
{
    return path.lastIndexOf(QLatin1Char('/'));
}

// The path with its last section in form C.
QString nfcSibling(const QString &path)
{
    const int slash = lastSlash(path);
    return path.left(slash + 1) + nfc(path.mid(slash + 1));
}

bool nameIsNfc(const QString &path)
{
    const QString name = path.mid(lastSlash(path) + 1);
    return name == nfc(name);
}

QString joinedSections(const QString &base, const QStringList &sections)
{
    return base + QLatin1Char('/') + sections.join(QLatin1Char('/'));
}

} // namespace

bool needs_nfc(const QString &root, const QString &path)
{
    if (root.isEmpty())
        return path != nfc(path);
    if (!is_path_inside(root, path))
        return false;
    const QString below = path.mid(root.size());
    return below != nfc(below);
}

win_unicode_normalizer::win_unicode_normalizer(QString path, QString root, qint64 nowMs)
    : m_path(std::move(path))
    , m_root(std::move(root))
    , m_dueMs(nowMs + DelayMs)
{}

bool win_unicode_normalizer::accepts(const std::shared_ptr<Event> &event) const
{
    return needs_nfc(m_root, event->path);
}

bool win_unicode_normalizer::filter(const std::shared_ptr<Event> &event)
{
    if (!needs_nfc(m_root, event->path))
        return false;
    // A delete inside may concern what the engine knew before: it passes.
    if (event->type != Event::Deleted && stays_inside(m_path, *event))
        return true;
    // The folder above appeared: its whole tree is this filter's now.
    if (event->type == Event::Added && is_path_inside(event->path, m_path)) {
        m_path = event->path;
        return true;
    }
    return false;
}

QString win_unicode_normalizer::base() const
{
    if (m_root.isEmpty() || !is_path_inside(m_root, m_path))
        return QString();
    return m_root.endsWith(QLatin1Char('/')) ? m_root.chopped(1) : m_root;
}

bool win_unicode_normalizer::resolve(QStringList *sections) const
{
    QString current = base();
    *sections = m_path.mid(current.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString &section : *sections) {
        const QString asIs = current + QLatin1Char('/') + section;
        if (!path_exists(asIs)) {
            // Renamed at an earlier tick whose plan did not finish.
            const QString composed = current + QLatin1Char('/') + nfc(section);
            if (!path_exists(composed))
                return false;
            section = nfc(section);
        }
        current += QLatin1Char('/') + section;
    }
    return true;
}

bool win_unicode_normalizer::normalizeName(const QString &path, bool *renamed)
{
    *renamed = false;
    if (nameIsNfc(path))
        return true;
    const QString target = nfcSibling(path);
    // The rename never replaces, but a name taken stays for good: the
    // user has two files here that differ only in their encoding.
    if (path_exists(target)) {
        if (!m_kept.contains(path)) {
            m_kept.insert(path);
            MLOG_WARN(unicodeNormalizerLog,
                      QStringLiteral("Keeping %1 as it is: its composed form %2 exists")
                          .arg(path, target));
        }
        return true;
    }
    // From the folder opened below the sync root, never through a link.
    const bool ok = Platform::renameBeneath(m_root, path, target).ok();
    if (ok) {
        *renamed = true;
        return true;
    }
    if (!m_failureLogged) {
        m_failureLogged = true;
        MLOG_WARN(unicodeNormalizerLog,
                  QStringLiteral("Unable to rename %1 to %2; trying again").arg(path, target));
    }
    return false;
}

bool win_unicode_normalizer::normalizeBelow(const QString &folder)
{
    QStringList folders;
    QStringList files;
    collect_folder_tree(folder, &folders, &files);
    bool renamed = false;
    // Files first, then folders deepest first: every rename still finds
    // the folders above it under the names it was listed with.
    for (const QString &path : qAsConst(files)) {
        if (!normalizeName(path, &renamed))
            return false;
    }
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        if (!normalizeName(*it, &renamed))
            return false;
    }
    return true;
}

bool win_unicode_normalizer::checkBelow(const QString &folder) const
{
    QStringList folders;
    QStringList files;
    collect_folder_tree(folder, &folders, &files);
    const auto settled = [](const QString &path) {
        return nameIsNfc(path) || path_exists(nfcSibling(path));
    };
    return std::all_of(folders.cbegin(), folders.cend(), settled)
           && std::all_of(files.cbegin(), files.cend(), settled);
}

int win_unicode_normalizer::flush(qint64 nowMs, const EventSink &ready, const EventSink &)
{
    if (nowMs < m_dueMs)
        return 0;
    QStringList sections;
    if (!resolve(&sections)) {
        // Gone before it could be renamed: the watcher reports its delete.
        m_done = true;
        return 1;
    }
    const QString base = this->base();
    const QString current = joinedSections(base, sections);
    if (is_directory_attr(current) && !normalizeBelow(current))
        return 0;
    // The path's own sections, deepest first, each within its folder.
    for (int i = sections.size() - 1; i >= 0; --i) {
        bool renamed = false;
        if (!normalizeName(joinedSections(base, sections.mid(0, i + 1)), &renamed))
            return 0;
        if (renamed) {
            sections[i] = nfc(sections[i]);
            m_renamedOwn = true;
        }
    }
    const QString settled = joinedSections(base, sections);
    const bool isDir = is_directory_attr(settled);
    if (isDir && !checkBelow(settled))
        return 0;
    // No rename of its own, no move from the watcher: the engine hears of
    // the path here.
    if (!m_renamedOwn)
        ready(make_event(Event::Added, settled, isDir));
    if (isDir)
        report_tree(settled, ready);
    m_done = true;
    return 1;
}

QString win_unicode_normalizer::name() const
{
    return QStringLiteral("unicode_normalizer");
}

} // namespace MSync
