// A new user's first run, with the real binaries as children: the standalone
// test service (as tools/run starts it), the program in a home of its own,
// signed in once through the development set-up helper (MIVRA_DEV_SIGNIN)
// and once through the unattended set-up; the first-run tree in Documents is
// backed up until the service holds every file, compared byte for byte with
// nothing from outside stored, and a SIGKILL in the middle of an upload
// followed by a restart still ends equal. A normal start and stop logs no
// warning, and the helper's refusals end the set-up with a clear line.
#include "programrun.h"
#include "standaloneservice.h"
#include "support/testtree.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>

using ProgramTest::Home;
using ProgramTest::Run;
using ProgramTest::StandaloneService;
using TestSupport::TestTree;

namespace {

// Bounds, not expectations: a sanitizer build on a busy machine.
constexpr int BackupMs = 300000;

// The files of `stored` that differ from the tree's: missing, extra or with
// other content, one line each; empty when equal.
QStringList differences(const QMap<QString, QByteArray> &tree, const QString &stored)
{
    const QMap<QString, QByteArray> held = TestTree::files(stored);
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!held.contains(it.key())) {
            lines << QStringLiteral("missing: ") + it.key();
            continue;
        }
        QFile mine(QFile::decodeName(it.value()));
        QFile theirs(QFile::decodeName(held.value(it.key())));
        if (!mine.open(QIODevice::ReadOnly) || !theirs.open(QIODevice::ReadOnly)
            || mine.readAll() != theirs.readAll())
            lines << QStringLiteral("other content: ") + it.key();
    }
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (!tree.contains(it.key()))
            lines << QStringLiteral("extra: ") + it.key();
    }
    return lines;
}

// Waits until `done` holds, `ms` at most on the clock (the check itself may
// take a while on a sanitizer build).
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// The tree's names and sizes are all there, the cheap look before the
// bytes are compared.
bool sameNamesAndSizes(const QMap<QString, QByteArray> &tree, const QString &stored)
{
    const QMap<QString, QByteArray> held = TestTree::files(stored);
    if (held.keys() != tree.keys())
        return false;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (QFileInfo(QFile::decodeName(it.value())).size()
            != QFileInfo(QFile::decodeName(held.value(it.key()))).size())
            return false;
    }
    return true;
}

bool containsBytes(const QString &folder, const QByteArray &bytes)
{
    const QMap<QString, QByteArray> files = TestTree::files(folder);
    for (const QByteArray &path : files) {
        QFile file(QFile::decodeName(path));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes))
            return true;
    }
    return false;
}

// The helper's lines reach the program's log at TRACE.
void traceLog(const Home &home)
{
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("loglevel"), QStringLiteral("TRACE"));
}

QStringList warnings(const QByteArray &log)
{
    QStringList lines;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains(" WARN ") || line.contains(" ERROR "))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

} // namespace

class FirstRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstBackup_data();
    void firstBackup();
    void helperRefusals_data();
    void helperRefusals();

private:
    QTemporaryDir m_serviceDir;
    StandaloneService m_service;
};

void FirstRunTest::initTestCase()
{
    for (const char *name : {"MIVRA_PROGRAM", "MIVRA_TEST_SERVICE", "MIVRA_DEV_SETUP_PROGRAM"})
        QVERIFY2(QFileInfo(QString::fromLocal8Bit(qgetenv(name))).isExecutable(), name);
    QVERIFY(m_serviceDir.isValid());
    QVERIFY(m_service.start(m_serviceDir.path()));
    QCOMPARE(m_service.user, QStringLiteral("alice"));
}

void FirstRunTest::firstBackup_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<bool>("kill");
    QTest::newRow("set-up helper, normal start and stop") << false << false;
    QTest::newRow("unattended set-up, SIGKILL mid-upload") << true << true;
}

void FirstRunTest::firstBackup()
{
    QFETCH(bool, unattended);
    QFETCH(bool, kill);
    const QString device = unattended ? QStringLiteral("unattended") : QStringLiteral("helped");
    Home home;
    m_service.serve(home);
    const QString documents = home.path() + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(documents));
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/outside")));
    QVERIFY(TestTree::make(documents, home.path() + QStringLiteral("/outside")));
    const QMap<QString, QByteArray> tree = TestTree::files(documents);
    const QString stored = m_service.folder(device, QStringLiteral("Documents"));

    if (unattended) {
        const QJsonObject config{{QStringLiteral("email"), m_service.user},
                                 {QStringLiteral("token"), m_service.password},
                                 {QStringLiteral("device-name"), device},
                                 {QStringLiteral("default-folders"),
                                  QJsonArray{QStringLiteral("documents")}}};
        Run setup(home,
                  {QStringLiteral("--autosetup"),
                   QString::fromLatin1(QJsonDocument(config).toJson().toBase64())});
        QVERIFY(setup.finish());
        QCOMPARE(setup.process().exitCode(), 0);
    } else {
        traceLog(home);
        home.setVariable(QStringLiteral("MIVRA_DEV_SIGNIN"),
                         m_service.user + QLatin1Char(':') + m_service.password);
        home.setVariable(QStringLiteral("MIVRA_DEV_DEVICE"), device);
    }

    QElapsedTimer firstBackup;
    firstBackup.start();
    auto run = std::make_unique<Run>(home);
    if (kill) {
        // In the middle of the large file's body, or failing that of any
        // upload: the tree is small, the window short.
        QElapsedTimer waited;
        waited.start();
        while (!m_service.receivesBodyOver(1024 * 1024) && waited.elapsed() < BackupMs
               && TestTree::files(stored).size() < tree.size())
            QTest::qWait(2);
        const int before = TestTree::files(stored).size();
        QVERIFY2(before < tree.size(), "the backup ended before the kill");
        run->signal(SIGKILL);
        QVERIFY(run->finish());
        qInfo("killed with %d of %d files stored", before, int(tree.size()));
        run = std::make_unique<Run>(home);
    }
    const bool whole = waitFor([&] { return sameNamesAndSizes(tree, stored); }, BackupMs);
    const QStringList differing = differences(tree, stored);
    QVERIFY2(whole && differing.isEmpty(), qPrintable(differing.join(QLatin1Char('\n'))));
    qInfo("first backup of %d files took %.1f s (from the program's start)",
          int(tree.size()),
          double(firstBackup.elapsed()) / 1000);
    QVERIFY(!containsBytes(m_service.folder(device, QString()), TestTree::outsideContent()));

    run->signal(SIGTERM);
    QVERIFY(run->finish());
    QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
    if (run->process().exitCode() != 0) {
        // QTest cuts a failure message at a thousand characters; a sanitizer
        // report or the last lines of the stop come at the end.
        const QByteArray tail = run->standardError().right(16000);
        std::fprintf(stderr,
                     "--- the program's standard error, last part ---\n%s\n---\n",
                     tail.constData());
    }
    QVERIFY2(run->process().exitCode() == 0,
             qPrintable(QStringLiteral("exit code %1 (standard error above)")
                            .arg(run->process().exitCode())));
    // Nothing came after the backup was whole: still equal.
    const QStringList late = differences(tree, stored);
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QLatin1Char('\n'))));
    const QByteArray log = home.log();
    if (!kill) {
        const QStringList warned = warnings(log);
        QVERIFY2(warned.isEmpty(), qPrintable(warned.join(QLatin1Char('\n'))));
        // The terminal of a good run has no line at all: no early lines, no
        // debug text, no warning the user cannot act on (the sync folder's
        // icon), none of Qt's warnings (a timer stopped from another thread
        // at quit). The log file has the rest.
        const QByteArray terminal = run->standardError();
        QVERIFY2(terminal.trimmed().isEmpty(), terminal.right(4000).constData());
    }
    // The password reached no file of the home.
    for (const QByteArray &path : TestTree::files(home.path())) {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(m_service.password.toUtf8()), path.constData());
    }
}

// The helper's refusals end the first run, with the reason in the program's
// log and the program ending in order, with a failure.
void FirstRunTest::helperRefusals_data()
{
    QTest::addColumn<QString>("signIn");
    QTest::addColumn<QString>("folders");
    QTest::addColumn<QString>("line");
    QTest::newRow("wrong password") << QStringLiteral("alice:not-the-password") << QString()
                                    << QStringLiteral("refused the user name or password");
    QTest::newRow("unknown folder")
        << QString() << QStringLiteral("documents:music")
        << QStringLiteral("Unknown folder \"music\": give a standard folder (documents, "
                          "pictures, desktop) or an absolute path");
    QTest::newRow("no password") << QStringLiteral("alice") << QString()
                                 << QStringLiteral("MIVRA_DEV_SIGNIN must be user:password");
}

void FirstRunTest::helperRefusals()
{
    QFETCH(QString, signIn);
    QFETCH(QString, folders);
    QFETCH(QString, line);
    Home home;
    m_service.serve(home);
    traceLog(home);
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Documents")));
    home.setVariable(QStringLiteral("MIVRA_DEV_SIGNIN"),
                     signIn.isEmpty() ? m_service.user + QLatin1Char(':') + m_service.password
                                      : signIn);
    if (!folders.isEmpty())
        home.setVariable(QStringLiteral("MIVRA_DEV_FOLDERS"), folders);
    Run run(home);
    QVERIFY(run.finish());
    QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
    // A set-up that failed is a failure for whoever started the program.
    QCOMPARE(run.process().exitCode(), 1);
    const QByteArray log = home.log();
    QVERIFY2(log.contains(line.toUtf8()), log.constData());
    QVERIFY(log.contains("Setup wizard exit :("));
    QVERIFY(!log.contains("setup completed"));
    QVERIFY(!log.contains(m_service.password.toUtf8()));
}

QTEST_GUILESS_MAIN(FirstRunTest)
#include "tst_firstrun.moc"
