/*
 * Checks a wrapper around the kernel's inotify, partly with real changes in temporary folders and
 * partly with masks and buffers made by hand. The live tests open an Inotify, add a watch, change
 * the folder and collect records through readUntil, which waits on the descriptor until the
 * expected one arrives. open has to come before addWatch, which otherwise answers EBADF. The watch
 * limit is set through a static call, so the test that sets it also lifts it.
 */
#include "foundation/platform/inotify.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using Platform::Inotify;
using Kind = Inotify::Kind;

Q_DECLARE_METATYPE(Inotify::Kind)

namespace {

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
        .size();
}

// Leaving the function closes the file, and that makes the kernel report the close after write
// that recordsOfRealChanges waits for.
bool touchFile(const QString &path, const QByteArray &content = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Reads until a record of `kind` named `name` arrives (one second at most).
std::vector<Inotify::Record> readUntil(Inotify &inotify, Kind kind, const QString &name)
{
    std::vector<Inotify::Record> records;
    // Twenty waits of 50 ms make up the one second. The result of poll is not looked at, so
    // readAvailable also runs when nothing arrived and must then return without blocking.
    for (int round = 0; round < 20; ++round) {
        pollfd ready = {inotify.fd(), POLLIN, 0};
        ::poll(&ready, 1, 50);
        inotify.readAvailable(records);
        for (const Inotify::Record &record : records) {
            if (record.kind() == kind && record.name == name)
                return records;
        }
    }
    return records;
}

} // namespace

class TestInotify : public QObject
{
    Q_OBJECT

private slots:
    // IN_ISDIR is a flag beside the event bit, so the folder rows expect the same Kind as the bare
    // event; a mask with no event bit gives Other.
    void kindOfMask_data()
    {
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("file created") << quint32(IN_CREATE) << Kind::Created;
        QTest::newRow("folder created") << quint32(IN_CREATE | IN_ISDIR) << Kind::Created;
        QTest::newRow("deleted") << quint32(IN_DELETE) << Kind::Deleted;
        QTest::newRow("written") << quint32(IN_MODIFY) << Kind::Modified;
        QTest::newRow("closed after write") << quint32(IN_CLOSE_WRITE) << Kind::ClosedAfterWrite;
        QTest::newRow("attributes") << quint32(IN_ATTRIB) << Kind::Attributes;
        QTest::newRow("moved from") << quint32(IN_MOVED_FROM | IN_ISDIR) << Kind::MovedFrom;
        QTest::newRow("moved to") << quint32(IN_MOVED_TO) << Kind::MovedTo;
        QTest::newRow("self deleted") << quint32(IN_DELETE_SELF) << Kind::SelfDeleted;
        QTest::newRow("self moved") << quint32(IN_MOVE_SELF) << Kind::SelfMoved;
        QTest::newRow("unmounted") << quint32(IN_UNMOUNT) << Kind::Unmounted;
        QTest::newRow("dropped") << quint32(IN_IGNORED) << Kind::WatchDropped;
        QTest::newRow("overflow") << quint32(IN_Q_OVERFLOW) << Kind::Overflow;
        QTest::newRow("nothing") << quint32(0) << Kind::Other;
    }

    void kindOfMask()
    {
        QFETCH(quint32, mask);
        QFETCH(Kind, kind);
        QCOMPARE(Inotify::kindOf(mask), kind);
    }

    // Real changes in a watched folder come back as records of the right kind and name.
    void recordsOfRealChanges()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Inotify inotify;
        QCOMPARE(inotify.open(), 0);
        int wd = -1;
        QCOMPARE(inotify.addWatch(dir.path(), &wd), 0);
        QVERIFY(wd >= 0);

        const QString file = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(touchFile(file, "x"));
        // The kernel queues the creation before the close, so waiting for the close brings the
        // Created record along in the same result.
        auto records = readUntil(inotify, Kind::ClosedAfterWrite, QStringLiteral("a.txt"));
        QVERIFY(std::any_of(records.begin(), records.end(), [&](const Inotify::Record &r) {
            return r.wd == wd && r.kind() == Kind::Created && r.name == QLatin1String("a.txt")
                   && !r.isDirectory();
        }));

        QVERIFY(QFile::rename(file, dir.filePath(QStringLiteral("b.txt"))));
        records = readUntil(inotify, Kind::MovedTo, QStringLiteral("b.txt"));
        QVERIFY(records.size() >= 2);
        const auto from =
            std::find_if(records.begin(), records.end(), [](const Inotify::Record &r) {
                return r.kind() == Kind::MovedFrom;
            });
        QVERIFY(from != records.end());
        QCOMPARE(from->name, QStringLiteral("a.txt"));
        QVERIFY(from->cookie != 0);
        // Both halves of one rename share a non-zero cookie, which pairs the old name with the
        // new. Nothing else touches the folder, so the MovedTo half is the very next record.
        QCOMPARE(std::next(from)->cookie, from->cookie);

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        records = readUntil(inotify, Kind::Created, QStringLiteral("sub"));
        QVERIFY(!records.empty() && records.back().isDirectory());

        // Adding the same folder again gives the same descriptor.
        int again = -1;
        QCOMPARE(inotify.addWatch(dir.path(), &again), 0);
        QCOMPARE(again, wd);

        // A watch ended by us is confirmed by the kernel.
        inotify.removeWatch(wd);
        // IN_IGNORED comes without a name, hence the empty string to wait for.
        records = readUntil(inotify, Kind::WatchDropped, QString());
        QVERIFY(!records.empty() && records.back().kind() == Kind::WatchDropped);
    }

    void refusesFilesAndMissingPaths()
    {
        QTemporaryDir dir;
        Inotify inotify;
        QCOMPARE(inotify.open(), 0);
        QVERIFY(touchFile(dir.filePath(QStringLiteral("plain"))));
        int wd = -1;
        // inotify itself accepts plain files; the wrapper takes folders only.
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("plain")), &wd), ENOTDIR);
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("missing")), &wd), ENOENT);
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));
        // The link leads to an existing folder and is refused all the same.
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("link")), &wd), ENOTDIR);
        Inotify closed;
        QCOMPARE(closed.addWatch(dir.path(), &wd), EBADF);
    }

    // A record cut at the end of a buffer is dropped, not read past the end.
    void parseStopsAtTruncatedRecord()
    {
        QByteArray buffer;
        const auto append = [&buffer](int wd, quint32 mask, const QByteArray &name) {
            inotify_event header = {};
            header.wd = wd;
            header.mask = mask;
            // len is the size of the padded name field, not of the text: 16 with a name, 0
            // without.
            header.len = quint32(name.isEmpty() ? 0 : 16);
            buffer.append(reinterpret_cast<const char *>(&header), sizeof header);
            QByteArray padded = name;
            padded.resize(int(header.len));
            buffer.append(padded);
        };
        append(3, IN_CREATE, "first");
        append(4, IN_DELETE_SELF, QByteArray());
        append(5, IN_MODIFY, "cut");
        std::vector<Inotify::Record> records;
        // With a 16-byte header the records take 32, 16 and 32 bytes, 80 in all. Passing 76 leaves
        // the third header whole but its name field four bytes short, so parse has to compare len
        // with what is left and not just look for a complete header.
        Inotify::parse(buffer.constData(), std::size_t(buffer.size() - 4), records);
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[0].name, QStringLiteral("first"));
        QCOMPARE(records[0].wd, 3);
        QVERIFY(records[1].name.isEmpty());
        QCOMPARE(records[1].kind(), Kind::SelfDeleted);
    }

    // The seam refuses like the machine-wide limit, after the given number of watches.
    void watchLimitSeam()
    {
        QTemporaryDir dir;
        for (const char *name : {"a", "b", "c"})
            QVERIFY(QDir(dir.path()).mkdir(QLatin1String(name)));
        Inotify inotify;
        QCOMPARE(inotify.open(), 0);
        Inotify::failAddWatchAfter(2);
        int wd = -1;
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("a")), &wd), 0);
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("b")), &wd), 0);
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("c")), &wd), ENOSPC);
        // -1 lifts the limit, and the folder refused a moment ago is accepted. Left in place, the
        // limit would make addWatch fail for other Inotify objects too.
        Inotify::failAddWatchAfter(-1);
        QCOMPARE(inotify.addWatch(dir.filePath(QStringLiteral("c")), &wd), 0);
        QVERIFY(Inotify::maxUserWatches() > 0);
        QVERIFY(!Inotify::reason(ENOSPC).isEmpty());
    }

    void descriptorsReleased()
    {
        QTemporaryDir dir;
        const int before = openDescriptors();
        // Each round destroys its Inotify, so a single descriptor lost per object, or by the
        // second open, would add up to a difference of 50.
        for (int i = 0; i < 50; ++i) {
            Inotify inotify;
            QCOMPARE(inotify.open(), 0);
            QCOMPARE(inotify.open(), 0); // a second open keeps the one instance
            int wd = -1;
            QCOMPARE(inotify.addWatch(dir.path(), &wd), 0);
        }
        QCOMPARE(openDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(TestInotify)
#include "tst_inotify.moc"
