// The Browse view's listings of the remote tree: what a GET without "mode"
// answers for a device, a mountpoint or a folder, and the account's usage.
#include "support/remotetree.h"
#include "support/remotetreexml.h"

#include <QStringList>
#include <QUrlQuery>

namespace TestSupport {

using namespace TreeXml;

namespace {

// The listings below join this to a QByteArray first, since two plain character pointers cannot be
// added with +.
constexpr const char *XmlStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The areas of an account that the Browse view lists beside its devices.
bool isAccountArea(const QString &path)
{
    // The path starts with a slash, so the split yields an empty first section: "/u/Mivra/Photos"
    // gives four, with the area's name at index 3. A path below an area has more sections and does
    // not match.
    const QStringList sections = path.split(QLatin1Char('/'));
    return sections.size() == 4 && sections.at(2) == QLatin1String("Mivra")
           && (sections.at(3) == QLatin1String("Photos")
               || sections.at(3).compare(QLatin1String("archive"), Qt::CaseInsensitive) == 0
               || sections.at(3) == QLatin1String("Trash"));
}

// No listing of this path: the caller goes on.
Reply none()
{
    Reply reply;
    reply.status = 0;
    return reply;
}

} // namespace

// Tries path as a device, then as a mountpoint, then as a folder or account area; status 0 means
// it is none of them. The look-ups compare keys exactly, so path must already be spelled as
// stored. The mutex is not taken here: the caller has to hold it.
Reply RemoteTree::browseListing(const QString &path) const
{
    // Counts slashes: "/u/d" has 2 and is a device, "/u/d/m" has 3 and can be a mountpoint.
    const int depth = path.count(QLatin1Char('/'));
    const auto subFolders = [this](const QString &folder, QByteArray &xml) {
        forEachInside(m_folders, folder, [&](auto it) {
            if (!isChild(it.key(), folder))
                return;
            xml += "<folder name=\"" + escaped(nameOf(it.key())) + "\"";
            // The map's value is the deleted flag, so deleted sub-folders are listed with a mark
            // instead of being left out.
            xml += it.value() ? " deleted=\"true\"/>\n" : "/>\n";
        });
    };
    const auto files = [this](const QString &folder, QByteArray &xml) {
        forEachInside(m_files, folder, [&](auto it) {
            // Direct children only. Deleted and incomplete files are passed on too, unlike in
            // search and usageOf.
            if (isChild(it.key(), folder)) {
                appendFile(xml, it.key(), *it, true);
                xml += '\n';
            }
        });
    };

    // "/<user>/Mivra" has the depth of a device but is not listed as one; it gets an answer only
    // if the tree holds it as a folder.
    if (depth == 2 && !path.endsWith(QLatin1String("/Mivra"))) {
        // A device: its mountpoints, live or deleted.
        const QString device = nameOf(path);
        QByteArray mountpoints;
        forEachInside(m_mountpoints, path, [&](auto it) {
            if (!isChild(it.key(), path))
                return;
            mountpoints += "<mountPoint><name>" + escaped(nameOf(it.key())) + "</name>";
            if (it.value())
                mountpoints += "<deleted>true</deleted>";
            mountpoints += "</mountPoint>";
        });
        // Either source is enough: a device known by name is listed even without mountpoints, and
        // mountpoints are listed even when their device was not registered.
        if (mountpoints.isEmpty() && !m_devices.contains(device))
            return none();
        // The stored text is "cid type display name", so "c1 DESKTOP My PC" yields "DESKTOP". An
        // unregistered device yields an empty type and is answered as LAPTOP.
        const QString type = m_devices.value(device).section(QLatin1Char(' '), 1, 1);
        return Reply::ok(XmlStart + QByteArray("<device><name>") + escaped(device)
                         + "</name><type>" + escaped(type.isEmpty() ? QStringLiteral("LAPTOP") : type)
                         + "</type>" + mountpoints + "</device>");
    }
    if (m_mountpoints.contains(path)) {
        // The reader skips the token right after "files" and "folders": a
        // line break stands there.
        QByteArray xml = XmlStart + QByteArray("<mountPoint><name>") + escaped(nameOf(path))
                         + "</name>";
        if (m_mountpoints.value(path))
            xml += "<deleted>true</deleted>";
        xml += "<files>\n";
        files(path, xml);
        xml += "</files><folders>\n";
        subFolders(path, xml);
        return Reply::ok(xml + "</folders></mountPoint>");
    }
    if (m_folders.contains(path) || isAccountArea(path)) {
        // Sub-folders first: the reader ends at the end of "files".
        QByteArray xml = XmlStart + QByteArray("<folder name=\"") + escaped(nameOf(path)) + "\"";
        // For an account area the tree does not hold, value() returns false, so the area is listed
        // as live.
        if (m_folders.value(path))
            xml += " deleted=\"true\"";
        xml += "><folders>\n";
        subFolders(path, xml);
        xml += "</folders><files>\n";
        files(path, xml);
        return Reply::ok(xml + "</files></folder>");
    }
    return none();
}

Reply RemoteTree::search(const QString &root, const QUrlQuery &query) const
{
    const QString text = query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
    const int first = qMax(0, query.queryItemValue(QStringLiteral("first")).toInt());
    const QString maxText = query.queryItemValue(QStringLiteral("max"));
    // A missing "max" means 100; a given one is held to 0 to 1000, and text that is no number
    // counts as 0, an empty page.
    const int max = maxText.isEmpty() ? 100 : qBound(0, maxText.toInt(), 1000);
    QByteArray xml = XmlStart + QByteArray("<files>\n");
    int found = 0;
    forEachInside(m_files, root, [&](auto it) {
        // An empty search text must be ruled out here, because contains() is true for it with
        // every name.
        if (!it->complete || it->deleted || text.isEmpty()
            || !nameOf(it.key()).contains(text, Qt::CaseInsensitive))
            return;
        // found is the zero-based position among all matches, so it also advances for those
        // outside the page: first=2 and max=2 write the third and fourth match.
        if (found >= first && found < first + max) {
            appendFile(xml, it.key(), *it);
            xml += '\n';
        }
        ++found;
    });
    return Reply::ok(xml + "</files>");
}

// Adds up current sizes only: the revisions in File::earlier do not count. The caller holds the
// lock, as for browseListing.
qint64 RemoteTree::usageOf(const QString &user) const
{
    qint64 bytes = 0;
    forEachInside(m_files, QLatin1Char('/') + user, [&](auto it) {
        if (it->complete && !it->deleted)
            bytes += it->size;
    });
    return bytes;
}

} // namespace TestSupport
