// Two copies of the program and a third device on one test service
// (SyncPair), the versions of a file as they come and go: bytes the first
// copy uploaded, whose echo the push channel lost (cut quietly, noticed and
// joined again), then deleted or moved away here or elsewhere, and the very
// same bytes put back under the old name by another device. They are that
// device's: fetched on every copy, never taken for the first copy's own
// echo.

#include "support/controlchannel.h"
#include "support/pushfeed.h"
#include "support/syncpair.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <cstdio>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 120000;
const QString ThirdDevice = QStringLiteral("Tablet");

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Bytes of a size an upload takes a moment for, different per seed.
QByteArray content(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return bytes;
}

} // namespace

class TestLiveVersions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bytesComeBack_data();
    void bytesComeBack();
    void conflictOnADecomposedName();
    void twinWrittenAsTheFileChanges();

private:
    QString local(int index, const QString &relative) const
    {
        return m_pair->local(index, relative);
    }
    QString remote(const QString &relative) const
    {
        return m_pair->remoteRoot() + QLatin1Char('/') + relative;
    }
    // Both copies and the service hold one tree below folder (relative);
    // the end of both logs printed when they do not.
    bool converged(const QString &folder, QString *why);
    // The third device's command; false with its answer in *why.
    bool third(const QStringList &words, QString *why);
    // Loses the push events held since feed().hold() as a channel cut
    // quietly does, and lets both copies notice: their channel is cut, they
    // join again and confirm what the service holds.
    bool loseHeldEvents(QString *why);
    void printLogs() const;
    // Neither copy's log tells of an upload it failed to record: a second
    // row refused for a service path, an upload's end without its row.
    bool recordedAll(QString *why) const;

    std::unique_ptr<SyncPair> m_pair;
    std::unique_ptr<ControlChannel> m_control;
};

void TestLiveVersions::initTestCase()
{
    m_pair = std::make_unique<SyncPair>();
    QVERIFY(m_pair->start());
    QString why;
    QVERIFY2(m_pair->setUpClients(&why), qPrintable(why));
    m_control = std::make_unique<ControlChannel>(m_pair->service(), &m_pair->feed());
    QVERIFY(m_pair->startSync(0, kWaitMs));
    QVERIFY(m_pair->startSync(1, kWaitMs));
}

void TestLiveVersions::cleanupTestCase()
{
    m_control.reset();
    m_pair.reset();
}

void TestLiveVersions::printLogs() const
{
    // Not through QTest, which cuts a message at a thousand characters.
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr,
                     "the end of the log of copy %d:\n%s\n",
                     i,
                     m_pair->home(i).log().right(15000).constData());
}

bool TestLiveVersions::recordedAll(QString *why) const
{
    for (int i = 0; i < 2; ++i) {
        const QByteArray log = m_pair->home(i).log();
        for (const char *fault : {"UNIQUE constraint failed", "Invalid file in completed upload"}) {
            if (log.contains(fault)) {
                *why = QStringLiteral("copy %1 logs \"%2\"").arg(i).arg(QLatin1String(fault));
                printLogs();
                return false;
            }
        }
    }
    return true;
}

bool TestLiveVersions::converged(const QString &folder, QString *why)
{
    const bool equal =
        m_pair->waitUntilEqual(local(0, folder), local(1, folder), remote(folder), kWaitMs, why);
    if (!equal)
        printLogs();
    return equal;
}

bool TestLiveVersions::third(const QStringList &words, QString *why)
{
    const ControlChannel::Answer answer = m_control->run(words, ThirdDevice);
    if (!answer.ok)
        *why = answer.text;
    return answer.ok;
}

bool TestLiveVersions::loseHeldEvents(QString *why)
{
    const QByteArray joined = "Possible remote changes. Full state check";
    int before[2];
    for (int i = 0; i < 2; ++i)
        before[i] = m_pair->home(i).log().count(joined);
    m_pair->feed().loseHeld();
    m_pair->push().dropClients();
    for (int i = 0; i < 2; ++i) {
        if (!QTest::qWaitFor([&] { return m_pair->home(i).log().count(joined) > before[i]; },
                             kWaitMs)) {
            *why = QStringLiteral("copy %1 did not confirm after the channel came back").arg(i);
            printLogs();
            return false;
        }
    }
    return true;
}

void TestLiveVersions::bytesComeBack_data()
{
    QTest::addColumn<QString>("gone"); // how the file leaves its name

    QTest::newRow("deleted here") << "delete here";
    QTest::newRow("deleted by another device") << "delete elsewhere";
    QTest::newRow("its folder renamed here") << "move here";
    QTest::newRow("its folder renamed by another device") << "move elsewhere";
}

// The first copy uploads a file and the push channel loses the upload's
// echo; the copies notice the cut and confirm. The file then leaves its
// name, and another device puts the same bytes there again: every copy
// fetches them.
void TestLiveVersions::bytesComeBack()
{
    QFETCH(QString, gone);
    static int row = 0;
    ++row;
    const QString top = QStringLiteral("back %1").arg(row);
    const QString name = QStringLiteral("Relev\u00e9 de compte %1.bin").arg(row);
    const QString file = top + QStringLiteral("/d/") + name;
    const QByteArray bytes = content(30000 + row, row);
    QString why;
    QVERIFY(write(local(0, top + QStringLiteral("/d/beside.txt")), "beside " + top.toUtf8()));
    QVERIFY2(converged(top, &why), qPrintable(why));

    m_pair->feed().hold();
    QVERIFY(write(local(0, file), bytes));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_pair->remoteRoot()).value(file.toUtf8())
                                 == md5(bytes),
                             kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->feed().heldCount() > 0, kWaitMs);
    QVERIFY2(loseHeldEvents(&why), qPrintable(why));
    QVERIFY2(converged(top, &why), qPrintable(why));

    const QString moved = top + QStringLiteral("/e");
    if (gone == QLatin1String("delete here")) {
        QVERIFY(QFile::remove(local(0, file)));
    } else if (gone == QLatin1String("delete elsewhere")) {
        QVERIFY2(third({QStringLiteral("rm"), remote(file)}, &why), qPrintable(why));
    } else if (gone == QLatin1String("move here")) {
        QVERIFY(QDir().rename(local(0, top + QStringLiteral("/d")), local(0, moved)));
    } else {
        QVERIFY2(third({QStringLiteral("mv"), remote(top + QStringLiteral("/d")), remote(moved)},
                       &why),
                 qPrintable(why));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(local(0, file)), kWaitMs);
    QVERIFY2(converged(top, &why), qPrintable(why));

    QVERIFY2(third({QStringLiteral("put"),
                    remote(file),
                    QStringLiteral("--base64"),
                    QString::fromLatin1(bytes.toBase64())},
                   &why),
             qPrintable(why));
    QVERIFY2(converged(top, &why), qPrintable(why));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(SyncPair::localSnapshot(local(i, top)).value(("d/" + name).toUtf8()), md5(bytes));
}

// A file whose name one copy writes decomposed (the service and the other
// copy hold it composed) is edited on both copies at once: both versions
// are kept, under the name and a conflict name, and neither copy fails to
// record what it sent (a second row for the file's service path, or none
// for the file uploaded).
void TestLiveVersions::conflictOnADecomposedName()
{
    const QString top = QStringLiteral("nfd");
    const QString composed = QStringLiteral("Cr\u00e8me caf\u00e9.txt");
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    QVERIFY(decomposed != composed);
    QString why;
    QVERIFY(write(local(1, top + QLatin1Char('/') + decomposed), "the first version"));
    QVERIFY2(converged(top, &why), qPrintable(why));

    // Neither copy hears of the other's version before it has sent its own.
    m_pair->feed().hold();
    const QByteArray mine = "edited on the first copy";
    const QByteArray theirs = "edited on the second copy, decomposed";
    QVERIFY(write(local(0, top + QLatin1Char('/') + composed), mine));
    QVERIFY(write(local(1, top + QLatin1Char('/') + decomposed), theirs));
    const auto sentBoth = [&] {
        RemoteTree::File file;
        if (!m_pair->service().tree().hasFile(remote(top + QLatin1Char('/') + composed), &file))
            return false;
        QSet<QByteArray> versions{file.md5};
        for (const RemoteTree::Revision &earlier : qAsConst(file.earlier))
            versions.insert(earlier.md5);
        return versions.contains(md5(mine)) && versions.contains(md5(theirs));
    };
    QTRY_VERIFY_WITH_TIMEOUT(sentBoth(), kWaitMs);
    m_pair->feed().release();
    // The trees agree for a moment before the conflict copy is made (the
    // copy that keeps both has taken the other's version in, the other its
    // own): the end is one tree that holds both edits.
    QSet<QByteArray> held;
    const auto keptBoth = [&] {
        if (!m_pair->waitUntilEqual(local(0, top), local(1, top), remote(top), 0, &why))
            return false;
        held.clear();
        for (int i = 0; i < 2; ++i) {
            const SyncPair::Snapshot tree = SyncPair::localSnapshot(local(i, top));
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                held.insert(it.value());
        }
        return held.contains(md5(mine)) && held.contains(md5(theirs));
    };
    if (!QTest::qWaitFor(keptBoth, kWaitMs))
        printLogs();
    QVERIFY2(held.contains(md5(mine)), qPrintable("the first copy's edit is lost " + why));
    QVERIFY2(held.contains(md5(theirs)), qPrintable("the second copy's edit is lost " + why));
    QVERIFY2(recordedAll(&why), qPrintable(why));
}

// The first copy keeps to itself the decomposed twin of a synced file's
// name (the service takes both forms for one name). The twin is written on
// the first copy while the second copy edits the file: the second copy's
// version reaches the file on every copy, the twin stays as written on the
// first, and neither copy fails to record what it did.
void TestLiveVersions::twinWrittenAsTheFileChanges()
{
    const QString top = QStringLiteral("twin");
    const QString composed = QStringLiteral("Cr\u00e8me br\u00fbl\u00e9e.txt");
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    const QString file = top + QLatin1Char('/') + composed;
    const QString twin = top + QLatin1Char('/') + decomposed;
    QString why;
    QVERIFY(write(local(0, file), "the first version"));
    QVERIFY2(converged(top, &why), qPrintable(why));
    QVERIFY(write(local(0, twin), "the twin, kept here"));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->home(0).log().contains("Kept on this computer only"), kWaitMs);

    m_pair->feed().hold();
    const QByteArray edit = "edited on the second copy";
    const QByteArray twinEdit = "the twin, written again";
    QVERIFY(write(local(1, file), edit));
    QVERIFY(write(local(0, twin), twinEdit));
    QTRY_VERIFY_WITH_TIMEOUT(m_pair->remoteSnapshot(m_pair->remoteRoot()).value(file.toUtf8())
                                 == md5(edit),
                             kWaitMs);
    m_pair->feed().release();
    const auto holds = [&](int copy, const QString &relative, const QByteArray &bytes) {
        QFile held(local(copy, relative));
        return held.open(QIODevice::ReadOnly) && held.readAll() == bytes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(holds(0, file, edit), kWaitMs);
    QVERIFY(holds(0, twin, twinEdit));
    QCOMPARE(m_pair->remoteSnapshot(m_pair->remoteRoot()).value(file.toUtf8()), md5(edit));
    QCOMPARE(SyncPair::localSnapshot(local(1, top)).keys(), QList<QByteArray>{composed.toUtf8()});
    QVERIFY2(recordedAll(&why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestLiveVersions)
#include "tst_liveversions.moc"
