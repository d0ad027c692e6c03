#include "sync/core/transforms/walker.h"

#include "backup/scan/folderlisting.h"

#include <QDebug>

#include <cstring>
#include <vector>

namespace transforms {
namespace filesystem {

walker::walker(const QString &root, std::shared_ptr<index> transformIndex)
    : m_root(root)
    , m_index(std::move(transformIndex))
    , m_trace([](const QString &, const QString &, const QString &) {})
{}

QList<transform_ptr> walker::walk(const Visit &visit)
{
    const QString nope = QStringLiteral("nope");
    const Scan::FolderLister lister(m_root);
    QList<transform_ptr> failed;
    QStringList folders{m_root};
    m_unlisted.clear();
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        m_trace(QStringLiteral("Walk dir"), folder, nope);
        Scan::FolderIdentity identity;
        std::vector<Scan::ListedEntry> entries;
        if (!lister.list(folder, true, &identity, &entries)) {
            const int error = errno;
            m_unlisted.append(folder);
            m_trace(QStringLiteral("Unlisted"),
                    folder,
                    QString::fromLocal8Bit(std::strerror(error)));
            continue;
        }
        const QString prefix =
            folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        for (const Scan::ListedEntry &entry : entries) {
            if (entry.kind != Scan::ListedEntry::File && entry.kind != Scan::ListedEntry::Folder)
                continue;
            const bool isFolder = entry.kind == Scan::ListedEntry::Folder;
            const QString path = prefix + entry.name;
            m_trace(QStringLiteral("List"), path, nope);
            const transform_ptr tr = make_transform(path);
            if (tr->kind() == NoAction) {
                if (isFolder)
                    folders.append(path);
                visit(QFileInfo(path));
                continue;
            }
            m_trace(tr->path(), tr->transformed(), tr->description());
            if (apply(tr)->code != 0) {
                qDebug().noquote()
                    << QStringLiteral("failed transform : %1").arg(tr->description());
                m_index->add(tr);
                failed.append(tr);
                continue;
            }
            qDebug().noquote() << QStringLiteral("ok transform : %1").arg(tr->description());
            if (isFolder)
                folders.append(tr->transformed());
            visit(QFileInfo(tr->transformed()));
        }
    }
    return failed;
}

} // namespace filesystem
} // namespace transforms
