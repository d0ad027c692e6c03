#pragma once

// The remote tree's XML helpers shared by its source files.
#include "support/remotetree.h"

#include <QByteArray>
#include <QString>

namespace TestSupport::TreeXml {

QByteArray escaped(const QString &text);
QString parentOf(const QString &path);
QString nameOf(const QString &path);
// True when path lies directly in folder (one section below it); path is
// known to lie inside it.
bool isChild(const QString &path, const QString &folder);
// One "file" element with its current and earlier revisions. Its
// "abspath" is the file's path in the tree listings and file records, the
// folder's in the Browse view's listings.
void appendFile(QByteArray &xml,
                const QString &path,
                const RemoteTree::File &file,
                bool absPathIsFolder = false);

// The keys of the map strictly inside folder, in order: those after
// folder + "/" that start with it.
template<typename Map, typename Visit>
void forEachInside(Map &map, const QString &folder, Visit visit)
{
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = map.lowerBound(prefix); it != map.end() && it.key().startsWith(prefix); ++it)
        visit(it);
}

} // namespace TestSupport::TreeXml
