/*
 * Builds a fixed folder tree on disk and reads such a tree back as a map of its regular files.
 * make() runs through one list of paths and sizes, has writeFile() fill each with seeded
 * pseudo-random bytes, then adds an empty folder and a symbolic link to a file outside the root.
 * files() goes the other way through the recursive walk(), which keys what it finds by the
 * composed form of the name, whatever form the disk holds.
 */
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Composed and decomposed forms, spelled out so that no editor or tool
// normalises them.
const QString Eacute = QString(QChar(0x00e9));                   // é
const QString EDecomposed = QStringLiteral("e") + QChar(0x0301); // e + acute
const QString IDecomposed = QStringLiteral("i") + QChar(0x0308); // i + diaeresis

// Creates missing parent folders first; if that fails, the open below fails too and gives the
// false. A size of 0 skips the loop and leaves an empty file.
bool writeFile(const QString &path, qint64 size, quint32 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(seed);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        // The whole block is refilled for each chunk, though the last chunk may use just part of
        // it: 70 KiB goes out as 65536 and then 6144 bytes.
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 chunk = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), chunk) != chunk)
            return false;
        left -= chunk;
    }
    return file.flush();
}

void walk(const QByteArray &root, const QByteArray &relative, QMap<QString, QByteArray> *found)
{
    DIR *dir = ::opendir((root + relative).constData());
    if (!dir)
        return;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // `relative` starts empty, so a path here begins with a slash, as in "/notes.txt"; mid(1)
        // below takes that slash off for the key.
        const QByteArray path = relative + '/' + name;
        struct stat info
        {};
        // lstat() describes a link itself, so a link is neither a folder nor a regular file here
        // and is passed over.
        if (::lstat((root + path).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            walk(root, path, found);
        else if (S_ISREG(info.st_mode))
            found->insert(QString::fromUtf8(path.mid(1)).normalized(QString::NormalizationForm_C),
                          root + path);
    }
    ::closedir(dir);
}

} // namespace

QByteArray TestTree::outsideContent()
{
    return QByteArrayLiteral("outside the backup: must be stored nowhere\n");
}

bool TestTree::make(const QString &root, const QString &outside)
{
    struct Entry
    {
        QString path;
        qint64 size;
    };
    QList<Entry> entries{
        {QStringLiteral("empty file"), 0},
        {QStringLiteral("notes.txt"), 1200},
        {QStringLiteral("with space/a file with spaces.txt"), 70 * 1024},
        {QStringLiteral("deep/level 1/level 2/level 3/leaf.dat"), 300 * 1024},
        {QStringLiteral("caf") + Eacute + QStringLiteral(" composed.txt"), 2048},
        {QStringLiteral("r") + EDecomposed + QStringLiteral("sum") + EDecomposed
             + QStringLiteral("/inside a decomposed folder.txt"),
         5000},
        {Eacute + QStringLiteral("t") + Eacute + QStringLiteral("/na") + IDecomposed
             + QStringLiteral("ve decomposed.txt"),
         9000},
        {QStringLiteral("media/one MiB.bin"), 1024 * 1024},
        {QStringLiteral("media/large.bin"), 6 * 1024 * 1024},
    };
    for (int i = 0; i < 40; ++i)
        entries << Entry{QStringLiteral("many/file %1.txt").arg(i, 2, 10, QLatin1Char('0')),
                         qint64(100 + 997 * i)};
    quint32 seed = 1;
    for (const Entry &entry : qAsConst(entries)) {
        // The seed follows the position in the list, so an entry inserted in the middle changes
        // the bytes of the files after it.
        if (!writeFile(root + QLatin1Char('/') + entry.path, entry.size, seed++))
            return false;
    }
    if (!QDir().mkpath(root + QStringLiteral("/empty folder")))
        return false;
    const QString target = outside + QStringLiteral("/secret.txt");
    QFile secret(target);
    if (!secret.open(QIODevice::WriteOnly) || secret.write(outsideContent()) < 0)
        return false;
    secret.close();
    // symlink() fails when the name exists, so a second make() on the same root returns false.
    return ::symlink(QFile::encodeName(target).constData(),
                     QFile::encodeName(root + QStringLiteral("/link to outside.txt")).constData())
           == 0;
}

QMap<QString, QByteArray> TestTree::files(const QString &root)
{
    QMap<QString, QByteArray> found;
    walk(QFile::encodeName(root), QByteArray(), &found);
    return found;
}

} // namespace TestSupport
