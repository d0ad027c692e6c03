/*
 * Moves a small folder tree with shellutil and checks the result code, what arrives and what stays
 * behind, then the error texts and the folder icon calls. Qt Test runs init before each test
 * function and data row, so a test starts with a fresh "source" tree and an empty "dest" beside
 * it. makeTree builds that tree from kTree, and verifyTree compares against the same table: at the
 * new place after a move, at the old one after a refusal or failed copy. The tests across file
 * systems are skipped when /dev/shm gives no second device.
 */
#include "foundation/platform/shellutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files of a small tree: relative path -> content; folders end with "/".
const QMap<QString, QByteArray> kTree = {
    {QStringLiteral("top.txt"), QByteArray("top level")},
    {QStringLiteral("empty/"), QByteArray()},
    {QStringLiteral("sub/"), QByteArray()},
    {QStringLiteral("sub/deeper/"), QByteArray()},
    {QStringLiteral("sub/deeper/data.bin"), QByteArray(200000, 'd')},
    {QStringLiteral("sub/zero.txt"), QByteArray()},
};

// Whole seconds, so the exact comparison in verifyTree does not depend on how finely a file system
// stores times.
const QDateTime kFileTime = QDateTime::fromSecsSinceEpoch(1500000000);

bool makeTree(const QString &root)
{
    if (!QDir().mkpath(root))
        return false;
    // QMap iterates in key order and a folder's key is a prefix of its content's keys, so
    // "sub/deeper/" is made before "sub/deeper/data.bin" is opened; QFile would not create the
    // folder.
    for (auto it = kTree.cbegin(); it != kTree.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
        // Flush first: bytes still buffered would be written at close and set the modification
        // time to now.
        if (!file.flush() || !file.setFileTime(kFileTime, QFileDevice::FileModificationTime))
            return false;
        file.close();
    }
    // The link is relative, so it still resolves inside the tree after a move. top.txt loses its
    // write permission only here, after the loop has written it.
    return QFile::link(QStringLiteral("sub/deeper/data.bin"), root + QStringLiteral("/link"))
           && QFile::setPermissions(root + QStringLiteral("/top.txt"),
                                    QFileDevice::ReadOwner | QFileDevice::ReadGroup);
}

// Compares the tree at root with the one makeTree made.
void verifyTree(const QString &root)
{
    // Only entries of kTree are looked up, so the extra pipe in failedCopyKeepsSource does not
    // matter. A failing check returns from this helper alone: the test is marked failed, but its
    // caller runs on.
    for (auto it = kTree.cbegin(); it != kTree.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
            continue;
        }
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(file.readAll(), it.value());
        QCOMPARE(QFileInfo(path).lastModified(), kFileTime);
    }
    // symLinkTarget gives an absolute path, resolved from the link's own folder, so a link still
    // pointing into the old place would fail here.
    QCOMPARE(QFileInfo(root + QStringLiteral("/link")).symLinkTarget(),
             root + QStringLiteral("/sub/deeper/data.bin"));
    // WriteOwner is in the mask but not in the expected value, so a copy that became writable for
    // its owner fails.
    QCOMPARE(QFileInfo(root + QStringLiteral("/top.txt")).permissions()
                 & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup),
             QFileDevice::ReadOwner | QFileDevice::ReadGroup);
}

} // namespace

class TestFolderMove : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void moves_data();
    void moves();
    void refusals_data();
    void refusals();
    void failureIsLogged();
    void acrossFileSystems();
    void failedCopyKeepsSource();
    void errorTexts_data();
    void errorTexts();
    void folderIcons();

private:
    QString path(const QString &relative) const
    {
        return m_dir->path() + QLatin1Char('/') + relative;
    }

    // Replaced by init; destroying the previous object removes its folder from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFolderMove::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(makeTree(path(QStringLiteral("source"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("dest"))));
}

// Both columns are relative to the temporary folder. An existing destination receives the source
// under its own name; a missing one becomes the new name.
void TestFolderMove::moves_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("result");

    QTest::newRow("into an existing folder") << "dest"
                                             << "dest/source";
    QTest::newRow("to a new name") << "renamed"
                                   << "renamed";
    QTest::newRow("to a new path in missing folders") << "new/parents/renamed"
                                                      << "new/parents/renamed";
    QTest::newRow("destination with a trailing slash") << "dest/"
                                                       << "dest/source";
}

void TestFolderMove::moves()
{
    QFETCH(QString, destination);
    QFETCH(QString, result);
    QCOMPARE(shellutil::move_folder_result(path(QStringLiteral("source")), path(destination)), 0);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("source"))));
    verifyTree(path(result));
}

void TestFolderMove::refusals_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("code");

    QTest::newRow("into its own subfolder") << "source"
                                            << "source/sub" << 0x76;
    QTest::newRow("into a new path inside itself") << "source"
                                                   << "source/sub/new/x" << 0x76;
    // inner-link lies outside the source by its path and leads to source/sub, so the refusal
    // depends on resolving the link.
    QTest::newRow("through a link into itself") << "source"
                                                << "inner-link" << 0x76;
    QTest::newRow("onto itself") << "source"
                                 << "source" << 0x71;
    // The empty destination stands for the temporary folder, where the result would be "source"
    // again, hence the same code as onto itself.
    QTest::newRow("into its own parent") << "source"
                                         << "" << 0x71;
    QTest::newRow("a folder of that name exists") << "source"
                                                  << "occupied" << 0x80;
    QTest::newRow("a file of that name exists") << "source"
                                                << "file.txt" << 0x7E;
    QTest::newRow("missing source") << "missing"
                                    << "dest" << 0x7C;
    // path() puts the temporary folder in front, so it cannot express an empty or root source;
    // refusals() turns these two markers into them.
    QTest::newRow("empty source") << "\x01"
                                  << "dest" << 0x7C;
    QTest::newRow("root") << "\x02"
                          << "dest" << 0x74;
}

void TestFolderMove::refusals()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(int, code);

    // The obstacles are made for every row, whichever one it uses, because init has just replaced
    // the folder.
    QVERIFY(QFile::link(path(QStringLiteral("source/sub")), path(QStringLiteral("inner-link"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("occupied/source"))));
    QFile file(path(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const QString from = source == QLatin1String("\x01")   ? QString()
                         : source == QLatin1String("\x02") ? QStringLiteral("/")
                                                           : path(source);
    const QString to = destination.isEmpty() ? m_dir->path() : path(destination);
    QCOMPARE(shellutil::move_folder_result(from, to), code);
    verifyTree(path(QStringLiteral("source")));
    // The isDir check is needed as well: a folder that is gone would also list no entries.
    QVERIFY(QFileInfo(path(QStringLiteral("occupied/source"))).isDir());
    QVERIFY(QDir(path(QStringLiteral("occupied/source"))).isEmpty());
}

void TestFolderMove::failureIsLogged()
{
    // Expected messages must be registered before the call that logs them, and the test fails if
    // one does not appear.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(
                             QStringLiteral("move_folder.*/source\" \".*/source/sub\"$")));
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral(
                             "move_folder.*\"The destination is a subtree of the source.\"$")));
    QVERIFY(!shellutil::move_folder(path(QStringLiteral("source")),
                                    path(QStringLiteral("source/sub"))));
    // The refused source can still be moved afterwards.
    QVERIFY(shellutil::move_folder(path(QStringLiteral("source")), path(QStringLiteral("dest"))));
}

void TestFolderMove::acrossFileSystems()
{
    QTemporaryDir other(QStringLiteral("/dev/shm/mivra-move-XXXXXX"));
    struct stat here, there;
    // The device numbers are read only once both stat calls have succeeded. Equal devices would
    // make this an ordinary move within one file system.
    if (!other.isValid() || ::stat(QFile::encodeName(m_dir->path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0
        || here.st_dev == there.st_dev)
        QSKIP("no second file system at /dev/shm to move across");

    QCOMPARE(shellutil::move_folder_result(path(QStringLiteral("source")), other.path()), 0);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("source"))));
    verifyTree(other.path() + QStringLiteral("/source"));

    // And back, to a new name.
    QCOMPARE(shellutil::move_folder_result(other.path() + QStringLiteral("/source"),
                                           path(QStringLiteral("dest/back"))),
             0);
    // Nothing may remain on the other side, neither the moved folder nor temporary entries.
    QVERIFY(QDir(other.path()).isEmpty());
    verifyTree(path(QStringLiteral("dest/back")));
}

// A tree holding something that cannot be copied: the partial copy goes,
// the source stays whole.
void TestFolderMove::failedCopyKeepsSource()
{
    QTemporaryDir other(QStringLiteral("/dev/shm/mivra-move-XXXXXX"));
    struct stat here, there;
    if (!other.isValid() || ::stat(QFile::encodeName(m_dir->path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0
        || here.st_dev == there.st_dev)
        QSKIP("no second file system at /dev/shm to move across");

    // A pipe holds no file content to copy, and a plain open for reading would wait for a writer.
    QVERIFY(
        ::mkfifo(QFile::encodeName(path(QStringLiteral("source/sub/zz-pipe"))).constData(), 0600)
        == 0);
    QCOMPARE(shellutil::move_folder_result(path(QStringLiteral("source")), other.path()), 0x10000);
    QVERIFY(QDir(other.path()).isEmpty());
    verifyTree(path(QStringLiteral("source")));
}

void TestFolderMove::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("same file") << 0x71 << "The source and destination files are the same file.";
    QTest::newRow("subtree") << 0x76 << "The destination is a subtree of the source.";
    QTest::newRow("existing folder") << 0x80 << "The destination path is an existing folder.";
    QTest::newRow("existing file") << 0x7E << "The destination path is an existing file.";
    QTest::newRow("too long") << 0xB7 << "MAX_PATH was exceeded during the operation.";
    QTest::newRow("destination") << 0x10000 << "An unspecified error occurred on the destination.";
    // The number is shown in decimal: 0x77 is 7 * 16 + 7 = 119.
    QTest::newRow("unknown") << 0x77 << "Unknown error: 119";
    // Zero, the result of a successful move, has no text of its own.
    QTest::newRow("zero") << 0 << "Unknown error: 0";
}

void TestFolderMove::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(shellutil::file_operation_error_text(code), text);
}

void TestFolderMove::folderIcons()
{
    const QString folder = path(QStringLiteral("dest"));
    // A plain string must match the whole message, down to the two spaces after NULL in the later
    // one. The queries stand on either side of set_folder_icon and expect false, then true, so
    // their order matters.
    QTest::ignoreMessage(QtDebugMsg, "EXISTS");
    QVERIFY(!shellutil::has_no_folder_icon(folder, QStringLiteral("icon.ico")));
    QVERIFY(shellutil::set_folder_icon(folder, QStringLiteral("/usr/share/icon.ico")));
    QTest::ignoreMessage(QtDebugMsg, "NONE NULL  \"icon.ico\"");
    QVERIFY(shellutil::has_no_folder_icon(folder + QLatin1Char('/'), QStringLiteral("icon.ico")));
}

QTEST_GUILESS_MAIN(TestFolderMove)
#include "tst_foldermove.moc"
