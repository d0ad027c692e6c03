// The verified copy: only a copy whose size and MD5 are the expected ones
// takes its destination name; and the sync folder's appearance calls.
#include "foundation/platform/shellutil.h"
#include "sync/core/local/mfilecopy.h"
#include "sync/core/local/syncappearance.h"
#include "sync/core/msyncpathwatcher.h"
#include "syncfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using MSync::CopyFileInstance;
using MSync::MFileCopy;

using SyncTest::readAll;
using SyncTest::writeFile;

namespace {

// source.bin to copy.bin through copy.bin.part in the folder.
CopyFileInstance jobIn(const QString &folder)
{
    CopyFileInstance job;
    job.root = folder;
    job.source = folder + QStringLiteral("/source.bin");
    job.target = folder + QStringLiteral("/copy.bin");
    job.temporary = folder + QStringLiteral("/copy.bin.part");
    return job;
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void copy_data();
    void copy();
    void existingDestinationIsNotReplaced();
    void earlierPartIsEmptied();
    void linkAtTheTemporaryNameIsNotFollowed_data();
    void linkAtTheTemporaryNameIsNotFollowed();
    void linkOnTheWay_data();
    void linkOnTheWay();
    void appearance();

private:
    // A job expecting the three bytes "new".
    CopyFileInstance copyOfNew() const
    {
        CopyFileInstance job = jobIn(m_dir->path());
        job.size = 3;
        job.checksum = md5("new");
        return job;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileCopy::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Source bytes, the size and checksum the job expects → whether the copy
// stands under its name.
void TestFileCopy::copy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<bool>("copied");

    const QByteArray large = QByteArray(65536 * 3 + 17, 'x') + QByteArray("end");
    QTest::newRow("empty file") << QByteArray() << qint64(0) << md5(QByteArray()) << true;
    QTest::newRow("several chunks") << large << qint64(large.size()) << md5(large) << true;
    QTest::newRow("upper-case checksum")
        << QByteArray("hello") << qint64(5) << md5("hello").toUpper() << true;
    QTest::newRow("size mismatch") << QByteArray("hello") << qint64(6) << md5("hello") << false;
    QTest::newRow("checksum mismatch") << QByteArray("hello") << qint64(5) << md5("hellO") << false;
}

void TestFileCopy::copy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, size);
    QFETCH(QString, checksum);
    QFETCH(bool, copied);

    CopyFileInstance job = jobIn(m_dir->path());
    job.modified = 1600000000;
    job.size = size;
    job.checksum = checksum;
    QVERIFY(writeFile(job.source, bytes));

    MFileCopy copy(&job);
    QCOMPARE(copy.copy().ok, copied);
    QCOMPARE(copy.result(), copied);
    QVERIFY(!QFileInfo::exists(job.temporary));
    QCOMPARE(QFileInfo::exists(job.target), copied);
    QCOMPARE(readAll(job.source), bytes);
    if (!copied)
        return;
    QCOMPARE(readAll(job.target), bytes);
    QCOMPARE(QFileInfo(job.target).lastModified().toSecsSinceEpoch(), qint64(1600000000));
}

void TestFileCopy::existingDestinationIsNotReplaced()
{
    const CopyFileInstance job = copyOfNew();
    QVERIFY(writeFile(job.source, "new"));
    QVERIFY(writeFile(job.target, "old"));
    QVERIFY(!MFileCopy(&job).copy().ok);
    QCOMPARE(readAll(job.target), QByteArray("old"));
    QVERIFY(!MFileCopy(nullptr).copy().ok);
}

// A part an earlier copy left (the program stopped mid-copy) is emptied and
// written again.
void TestFileCopy::earlierPartIsEmptied()
{
    const CopyFileInstance job = copyOfNew();
    QVERIFY(writeFile(job.source, "new"));
    QVERIFY(writeFile(job.temporary, "a longer part of an earlier copy"));
    QVERIFY(MFileCopy(&job).copy().ok);
    QCOMPARE(readAll(job.target), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(job.temporary));
}

// What another program put at the temporary name is neither followed,
// emptied nor waited on: a link, a second name of another file (emptied
// through it before), a named pipe (the open waited for a reader for ever).
// The copy fails and is tried again later; the other file is untouched.
void TestFileCopy::linkAtTheTemporaryNameIsNotFollowed_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link") << "link";
    QTest::newRow("a hard link") << "hard link";
    QTest::newRow("a named pipe") << "pipe";
}

void TestFileCopy::linkAtTheTemporaryNameIsNotFollowed()
{
    QFETCH(QString, planted);
    const QString victim = m_dir->filePath(QStringLiteral("victim.txt"));
    QVERIFY(writeFile(victim, "untouched"));
    const CopyFileInstance job = copyOfNew();
    QVERIFY(writeFile(job.source, "new"));
    const QByteArray temporary = QFile::encodeName(job.temporary);
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(victim, job.temporary));
    else if (planted == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(victim).constData(), temporary.constData()), 0);
    else
        QCOMPARE(::mkfifo(temporary.constData(), 0600), 0);
    QVERIFY(!MFileCopy(&job).copy().ok);
    QCOMPARE(readAll(victim), QByteArray("untouched"));
    QVERIFY(!QFileInfo::exists(job.target));
}

// A folder on the way of the copy (to the source or to the target) is a
// link to a folder outside the sync folder, holding the same names: the copy
// neither reads from it nor writes into it, and fails.
void TestFileCopy::linkOnTheWay_data()
{
    QTest::addColumn<bool>("targetFolder");
    QTest::newRow("the target's folder") << true;
    QTest::newRow("the source's folder") << false;
}

void TestFileCopy::linkOnTheWay()
{
    QFETCH(bool, targetFolder);
    const QString root = m_dir->filePath(QStringLiteral("Sync"));
    const QString outside = m_dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(outside + QStringLiteral("/source.bin"), "new"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/real")));
    QVERIFY(writeFile(root + QStringLiteral("/real/source.bin"), "new"));
    QVERIFY(QFile::link(outside, root + QStringLiteral("/linked")));
    CopyFileInstance job =
        jobIn(root + (targetFolder ? QStringLiteral("/linked") : QStringLiteral("/real")));
    job.root = root;
    job.size = 3;
    job.checksum = md5("new");
    if (!targetFolder)
        job.source = root + QStringLiteral("/linked/source.bin");
    else
        job.source = root + QStringLiteral("/real/source.bin");
    QVERIFY(!MFileCopy(&job).copy().ok);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("source.bin")});
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/real/copy.bin")));
}

void TestFileCopy::appearance()
{
    const QString folder = m_dir->filePath(QStringLiteral("Share"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!MSync::unset_custom_folder_icon(folder));
    QVERIFY(MSync::reset_folder_icon(folder));
    QVERIFY(shellutil::has_no_folder_icon(folder, QString()));

    const QString root = m_dir->filePath(QStringLiteral("Sync"));
    QVERIFY(QDir().mkpath(root));
    MSync::setup_sync_folder_appearance(root);
    QVERIFY(shellutil::has_no_folder_icon(root, QString()));
    QVERIFY(MSync::sync_root_icon_path().endsWith(QStringLiteral("/icon.ico")));
    QCOMPARE(MSync::links_folder_path(), QString());

    QVERIFY(QDir().mkpath(root + QStringLiteral("/a/b")));
    QVERIFY(writeFile(root + QStringLiteral("/a/b/f.txt"), "f"));
    QVERIFY(writeFile(root + QStringLiteral("/.hidden"), "h"));
    QVERIFY(QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/link")));
    QStringList folders;
    QStringList files;
    QVERIFY(MSync::collect_folder_tree(root, &folders, &files));
    folders.sort();
    files.sort();
    QCOMPARE(folders, (QStringList{root + QStringLiteral("/a"), root + QStringLiteral("/a/b")}));
    QCOMPARE(files,
             (QStringList{root + QStringLiteral("/.hidden"), root + QStringLiteral("/a/b/f.txt")}));
    QVERIFY(!MSync::collect_folder_tree(root + QStringLiteral("/missing"), &folders, &files));
    QVERIFY(MSync::is_share_dotfile(QStringLiteral("/s/.mivracloud")));
    QVERIFY(!MSync::is_desktop_ini(QStringLiteral("/s/Desktop.ini")));
}

QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
