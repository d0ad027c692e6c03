#pragma once

// The names of the converge test that a copy keeps to itself: names that are
// not valid UTF-8 and the second name of a pair the service takes for one
// ("Case.bin" and "case.bin" in one folder, or one name in both Unicode
// forms). Such a file stays
// on the copy that made it, untouched, and is reported there; the other copy
// and the service never hold it. Header-only helpers over snapshots.

#include "support/syncpair.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConvergeNames {

using Snapshot = TestSupport::SyncPair::Snapshot;

// The test holds a name that is not UTF-8 as text with U+DC80..U+DCFF for
// each byte 0x80..0xFF that is not part of a character; its bytes on disk:
inline QByteArray nativeBytes(const QString &text)
{
    QByteArray out;
    QString run;
    for (const QChar c : text) {
        if (c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff) {
            out += run.toUtf8();
            run.clear();
            out += char(c.unicode() - 0xdc00);
        } else {
            run += c;
        }
    }
    return out + run.toUtf8();
}

inline bool isText(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

inline QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

inline QByteArray parentOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

inline bool below(const QByteArray &path, const QByteArray &folder)
{
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == '/';
}

// The name as the service compares it: composed, without letter case.
inline QString folded(const QByteArray &name)
{
    return QString::fromUtf8(name).normalized(QString::NormalizationForm_C).toCaseFolded();
}

inline QString otherCase(const QString &name)
{
    const QString upper = name.toUpper();
    return upper != name ? upper : name.toLower();
}

// Another entry of the same folder that the service takes for this one.
inline bool hasTwin(const Snapshot &tree, const QByteArray &path)
{
    const QByteArray parent = parentOf(path);
    const QString name = folded(lastName(path));
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key() != path && parentOf(it.key()) == parent && folded(lastName(it.key())) == name)
            return true;
    }
    return false;
}

// The entries the rounds leave alone: names that are not UTF-8, both names of
// a letter-case pair, the entries a copy keeps to itself (kept: their names;
// a twin stays kept when the other name goes), what lies below them and the
// folders that hold them (a delete or move of those would take the kept
// files along).
inline QSet<QByteArray> leftAlone(const Snapshot &tree, const QSet<QByteArray> &kept)
{
    QList<QByteArray> roots;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QByteArray name = lastName(it.key());
        if (!isText(name) || kept.contains(name) || hasTwin(tree, it.key()))
            roots << it.key();
    }
    QSet<QByteArray> out;
    for (const QByteArray &root : qAsConst(roots)) {
        for (QByteArray up = root; !up.isEmpty(); up = parentOf(up))
            out.insert(up);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (below(it.key(), root))
                out.insert(it.key());
        }
    }
    return out;
}

inline Snapshot composed(const Snapshot &tree)
{
    Snapshot out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        out.insert(isText(it.key())
                       ? QString::fromUtf8(it.key()).normalized(QString::NormalizationForm_C).toUtf8()
                       : it.key(),
                   it.value());
    }
    return out;
}

// Prints which of the names a round took (the round's line follows), and
// returns it.
inline QString told(const char *what, const QString &relative)
{
    std::fprintf(stderr, "  %s: %s\n", what, nativeBytes(relative).toPercentEncoding("/ ").constData());
    return relative;
}

// A file or folder one copy keeps to itself.
struct Kept
{
    int side = 0;
    QByteArray name; // its own name's bytes (unique: the names carry a serial)
    QByteArray md5;  // empty for a folder
    QByteArray root; // the name reported: this one, or the twin folder holding it
    bool notText = false;
};

// name: the entry's own name or a relative path ending in it; root likewise.
inline Kept keptOn(int side, const QString &name, const QString &root, const QByteArray &md5 = {},
                   bool notText = false)
{
    Kept kept;
    kept.side = side;
    kept.name = nativeBytes(name.section(QLatin1Char('/'), -1));
    kept.root = nativeBytes(root.section(QLatin1Char('/'), -1));
    kept.md5 = md5;
    kept.notText = notText;
    return kept;
}

// The name in its other Unicode form: decomposed when it is not, else
// composed; the name itself when it is written one way only (plain ASCII).
// Built by normalisation, never typed: the two forms look alike.
inline QString otherForm(const QString &name)
{
    const QString decomposed = name.normalized(QString::NormalizationForm_D);
    return decomposed != name ? decomposed : name.normalized(QString::NormalizationForm_C);
}

// The other letter case of the name of a file (of files, relative paths)
// directly in folder, but for `except`; empty when there is none.
inline QString twinIn(const QStringList &files, const QString &folder, const QString &except,
                      QRandomGenerator &random)
{
    QStringList here;
    for (const QString &file : files) {
        if (file != except && file.section(QLatin1Char('/'), 0, -2) == folder)
            here << file.section(QLatin1Char('/'), -1);
    }
    return here.isEmpty() ? QString() : otherCase(here.at(int(random.bounded(here.size()))));
}

// Writes (or appends) the bytes at a path given by its bytes; the file's
// whole content after it, or a null array when it fails. The inode written
// goes to *written when asked for.
inline QByteArray writeNative(const QByteArray &path,
                              const QByteArray &content,
                              bool append,
                              ino_t *written = nullptr)
{
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return QByteArray();
    struct stat status;
    if (written)
        *written = ::fstat(fd, &status) == 0 ? status.st_ino : 0;
    const bool wrote = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    if (::close(fd) != 0 || !wrote)
        return QByteArray();
    // A whole write is its content: the file may be moved away right after
    // it (a copy applying a move of the other).
    if (!append)
        return content;
    fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray all(0, Qt::Uninitialized);
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, int(got));
    ::close(fd);
    return got < 0 ? QByteArray() : all;
}

// The names of what a copy keeps to itself, and of the folders holding them.
inline QSet<QByteArray> namesKeptOn(const QList<Kept> &kept, int side)
{
    QSet<QByteArray> out;
    for (const Kept &one : kept) {
        if (one.side == side)
            out << one.name << one.root;
    }
    return out;
}

// The report of a kept root in a copy's log: "Not synchronised: <path>: <text>".
inline bool reported(const QByteArray &log, const Kept &kept)
{
    QByteArray name = kept.root;
    if (kept.notText) {
        QByteArray escaped;
        for (const char c : name) {
            const uchar byte = uchar(c);
            escaped += byte >= 0x20 && byte < 0x7f && byte != '\\'
                           ? QByteArray(1, c)
                           : "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        }
        name = escaped;
    }
    const QByteArray text = kept.notText ? QByteArrayLiteral("The name is not valid UTF-8")
                                         : QByteArrayLiteral("Kept on this computer only");
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains("Not synchronised: ") && line.contains('/' + name) && line.contains(text))
            return true;
    }
    return false;
}

// Takes the entries a copy keeps to itself out of its tree before the trees
// are compared: each must still be there on that copy (wherever a folder move
// took it) with its content; the folders holding
// them may be missing at the service. A twin whose other name is gone from
// its folder may since have synced as any name does: when the service holds
// it with its content it is an ordinary entry again (dropped from *kept).
// Empty when all hold, else what does not.
inline QString takeOutKept(QList<Kept> *kept, int side, Snapshot *tree, const Snapshot &remote)
{
    const Snapshot service = composed(remote);
    const Snapshot whole = *tree;
    QList<QByteArray> holders;
    for (auto kept_it = kept->begin(); kept_it != kept->end();) {
        if (kept_it->side != side) {
            ++kept_it;
            continue;
        }
        QByteArray found;
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            if (lastName(it.key()) == kept_it->name && it.value() == kept_it->md5)
                found = it.key();
        }
        const QString what = QString::fromUtf8(kept_it->name.toPercentEncoding("/ ."));
        if (found.isEmpty())
            return QStringLiteral("%1, kept on copy %2 only, is gone or changed").arg(what).arg(side);
        QByteArray root = found;
        while (!root.isEmpty() && lastName(root) != kept_it->root)
            root = parentOf(root);
        const QByteArray asServiceNames = composed({{found, QByteArray()}}).firstKey();
        // No twin left (the twin gone, or the twin folder holding it renamed
        // by a move): synced once the service holds the same bytes there.
        if (!kept_it->notText && (root.isEmpty() || !hasTwin(whole, root))
            && service.contains(asServiceNames) && service.value(asServiceNames) == kept_it->md5) {
            kept_it = kept->erase(kept_it);
            continue;
        }
        for (auto it = tree->begin(); it != tree->end();) {
            if (it.key() == found || below(it.key(), found))
                it = tree->erase(it);
            else
                ++it;
        }
        for (QByteArray up = parentOf(found); !up.isEmpty(); up = parentOf(up))
            holders << up;
        ++kept_it;
    }
    for (const QByteArray &folder : qAsConst(holders)) {
        if (!service.contains(composed({{folder, QByteArray()}}).firstKey()))
            tree->remove(folder);
    }
    return QString();
}

// The first entry a copy keeps to itself that its log does not report; empty
// when each is.
inline QString unreported(const QList<Kept> &kept, int side, const QByteArray &log)
{
    for (const Kept &one : kept) {
        if (one.side == side && !reported(log, one))
            return QStringLiteral("%1, kept on copy %2 only, is not reported")
                .arg(QString::fromUtf8(one.name.toPercentEncoding("/ .")))
                .arg(side);
    }
    return QString();
}

} // namespace ConvergeNames
