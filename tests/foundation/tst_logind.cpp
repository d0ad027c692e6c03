/*
 * Checks that sleep inhibition reaches logind, and that the manager's log lines tell what
 * happened. One test drives sleepmanager and judges it by the log file that initTestCase sets up,
 * so the logger must be running before any manager is made. The other takes a lock directly and
 * asks logind over the bus whether this process is listed as a holder. A machine without a system
 * bus or logind leads to a skip there, not a failure.
 */
#include "foundation/log/logger.h"
#include "foundation/log/logsetup.h"
#include "foundation/platform/logind.h"
#include "foundation/platform/sleepmanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Against the machine's own system bus and logind, where there are any.
class TestLogind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sleepManagerWithTheSystemBus();
    void inhibitorIsListedByLogind();

private:
    QStringList logLines();
    bool ourLockIsListed();

    QTemporaryDir m_dir;
};

void TestLogind::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(setup_log4qt(1,
                         10 * 1024 * 1024,
                         m_dir.path() + QStringLiteral("/test.log"),
                         static_cast<int>(Log::Level::Debug),
                         LogToFile));
}

QStringList TestLogind::logLines()
{
    QFile file(m_dir.path() + QStringLiteral("/test.log"));
    QStringList lines;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The text after the first "] " is kept, so a line ending in "] INFO  preventsleep -
            // enabled" gives "INFO preventsleep - enabled": simplified() also folds runs of
            // blanks.
            const int at = line.indexOf("] ");
            if (at >= 0 && line.contains(" preventsleep - "))
                lines << QString::fromUtf8(line.mid(at + 2)).simplified();
        }
    }
    return lines;
}

// Without a system bus the manager logs its lines and does nothing else;
// with one it asks logind.
void TestLogind::sleepManagerWithTheSystemBus()
{
    sleepmanager manager;
    manager.setPreventSleep(false);
    manager.setPreventSleep(true);
    // One pass over what is already queued; it does not wait for a reply from the bus.
    QCoreApplication::processEvents();
    const QStringList lines = logLines();
    QVERIFY(lines.contains(QStringLiteral("INFO preventsleep - enabled")));
    QVERIFY(lines.contains(QStringLiteral("INFO preventsleep - disabled")));
    if (!QDBusConnection::systemBus().isConnected()) {
        QVERIFY(lines.contains(
            QStringLiteral("INFO preventsleep - No system bus: sleep is not inhibited")));
        qInfo("No system bus on this machine: the lines were logged and nothing else happened");
    }
}

bool TestLogind::ourLockIsListed()
{
    const QDBusMessage reply = QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                       QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                       QStringLiteral("ListInhibitors")));
    // An error reply or an empty one counts as "not listed".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // a(ssssuu): what, who, why, mode, uid, pid
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    bool found = false;
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // Name and process id must both match, so a lock held by another run of this test does not
        // count. The loop goes on after a match, so that the array is read to its end before
        // endArray().
        found = found
                || (who == QLatin1String("mivra-test")
                    && pid == uint(QCoreApplication::applicationPid()));
    }
    list.endArray();
    return found;
}

void TestLogind::inhibitorIsListedByLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        QSKIP("No system bus on this machine: the logind inhibitor cannot be tested here");
    const QDBusReply<bool> registered =
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
    if (!registered.isValid() || !registered.value())
        QSKIP("No logind on the system bus: the logind inhibitor cannot be tested here");

    Platform::LogindSleepInhibitor inhibitor;
    // Watching starts before acquire(), so a change told during the call is counted too.
    QSignalSpy held(&inhibitor, &Platform::LogindSleepInhibitor::heldChanged);
    QVERIFY(inhibitor.acquire(QStringLiteral("mivra-test"),
                              QStringLiteral("testing the sleep inhibitor")));
    // A true from acquire() does not yet mean the lock is held: the outcome is known once nothing
    // is pending, and this wait runs the event loop meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!inhibitor.isPending(), 30000);
    if (!inhibitor.isHeld())
        QSKIP("logind refused the inhibitor lock to this session (see the log): nothing to test");
    QCOMPARE(held.count(), 1);
    QVERIFY(ourLockIsListed());

    inhibitor.release();
    // Checked with no event loop in between: release() has to emit heldChanged before it returns.
    QCOMPARE(held.count(), 2);
    QCOMPARE(held.last().first().toBool(), false);
    // logind drops the entry in its own time, so the list is asked again until the lock is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!ourLockIsListed(), 30000);
}

QTEST_GUILESS_MAIN(TestLogind)
#include "tst_logind.moc"
