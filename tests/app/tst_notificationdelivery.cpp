// Notifications on their way to the tray: the backup's reports posted by the
// application object, merged by the centre and handed, through the handler
// that the tray's set-up installs, to the real application state, which shows
// them as balloons while "notifyOnCompletedTransfer" is on.
#include "app/applicationstate.h"
#include "app/mivraworld.h"
#include "foundation/settings/mwsettings.h"
#include "notifications/notificationcenter.h"
#include "support/logcapture.h"
#include "worldmodels.h"

#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <atomic>

class TestNotificationDelivery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void balloons_data();
    void balloons();

private:
    std::unique_ptr<MivraWorld> m_world;
    QTranslator m_catalogue;
    std::atomic<qint64> m_now{1700000000000};
};

void TestNotificationDelivery::initTestCase()
{
    const QString catalogue = qEnvironmentVariable("MIVRA_EN_CATALOGUE");
    QVERIFY2(m_catalogue.load(catalogue), qPrintable(catalogue));
    QCoreApplication::installTranslator(&m_catalogue);
    // The centre's timer runs; only its clock is the test's.
    notifications::notificationcenter::instance()->setClock([this] { return m_now.load(); });

    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_world->setup_tray();
}

void TestNotificationDelivery::cleanupTestCase()
{
    m_world.reset();
}

void TestNotificationDelivery::balloons_data()
{
    QTest::addColumn<QVector<Count>>("reports");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<QString>("line");

    QTest::newRow("a folder of 7 files") << QVector<Count>{Count(7, 7000)} << true
                                         << "Notification Backup complete - 7 files were uploaded.";
    QTest::newRow("reports of 3 and 4 files, merged")
        << QVector<Count>{Count(3, 3000), Count(4, 4000)} << true
        << "Notification Backup complete - 7 files were uploaded.";
    QTest::newRow("one file") << QVector<Count>{Count(1, 10)} << true
                              << "Notification Backup complete - 1 file was uploaded.";
    QTest::newRow("balloons off") << QVector<Count>{Count(7, 7000)} << false
                                  << "Not showing Backup complete - 7 files were uploaded.";
}

void TestNotificationDelivery::balloons()
{
    QFETCH(QVector<Count>, reports);
    QFETCH(bool, notify);
    QFETCH(QString, line);

    MWSettings::instance()->setNotifyOnCompletedTransfer(notify);
    TestSupport::LogCapture log;
    QSignalSpy shown(Mivra::ApplicationState::instance(), &Mivra::ApplicationState::NewTrayMessage);
    for (const Count &report : qAsConst(reports))
        m_world->backup_finished(QStringLiteral("Documents"), report);

    // Handed on at the timer's first tick once two quiet seconds have passed.
    m_now += 2001;
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Backup complete - ")), 1, 10000);
    QCOMPARE(log.count(line), 1);
    QVERIFY(notifications::notificationcenter::instance()->pending().isEmpty());
    MWSettings::instance()->setNotifyOnCompletedTransfer(true);
    if (!notify) {
        QCoreApplication::processEvents();
        QCOMPARE(shown.size(), 0);
        return;
    }
    QCOMPARE(shown.size(), 1);
    const auto message = shown.at(0).at(0).value<Mivra::TrayMessage>();
    QCOMPARE(message.title, QStringLiteral("Backup complete"));
    QCOMPARE(message.message, line.section(QStringLiteral(" - "), 1));
}

QTEST_MAIN(TestNotificationDelivery)
#include "tst_notificationdelivery.moc"
