#include "app/mivraworld.h"
#include "foundation/settings/mwsettings.h"
#include "gui/models/uploaderrormodel.h"
#include "notifications/notificationcenter.h"
#include "worldmodels.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr qint64 kDay = 86400;

} // namespace

class TestNotices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void uploadReports_data();
    void uploadReports();
    void capacityReminder();

private:
    // Takes what waits in the notification centre.
    QVector<std::shared_ptr<notifications::notification>> takeNotifications();
    QStringList balloons() const;

    std::unique_ptr<MivraWorld> m_world;
    std::unique_ptr<QSignalSpy> m_balloons;
    qint64 m_now = 1700000000;
};

void TestNotices::initTestCase()
{
    MWSettings::instance()->setNotifyOnCompletedTransfer(true);
    m_world = std::make_unique<MivraWorld>();
    m_world->setup_appdir();
    m_world->setup_errorhub();
    m_world->setup_models();
    attachModelTesters(*m_world);
    m_world->setClock([this] { return m_now; });
    m_balloons = std::make_unique<QSignalSpy>(Mivra::ApplicationState::instance(),
                                              &Mivra::ApplicationState::NewTrayMessage);
}

void TestNotices::init()
{
    takeNotifications();
    m_balloons->clear();
}

QVector<std::shared_ptr<notifications::notification>> TestNotices::takeNotifications()
{
    QVector<std::shared_ptr<notifications::notification>> taken;
    auto centre = notifications::notificationcenter::instance();
    centre->setHandler(
        [&](std::shared_ptr<notifications::notification> item) { taken.append(item); });
    centre->deliver();
    return taken;
}

QStringList TestNotices::balloons() const
{
    QStringList texts;
    for (const QList<QVariant> &arguments : *m_balloons) {
        const auto message = arguments.at(0).value<Mivra::TrayMessage>();
        texts.append(message.title + QLatin1Char('|') + message.message);
    }
    return texts;
}

void TestNotices::uploadReports_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<Count>("completed");
    QTest::addColumn<Count>("errors");
    QTest::addColumn<int>("notices");

    QTest::newRow("more completed than failed") << "upload" << Count(11, 1100) << Count(10, 0) << 1;
    QTest::newRow("as many completed as failed")
        << "upload" << Count(10, 1000) << Count(10, 0) << 0;
    QTest::newRow("nothing completed") << "upload" << Count(0, 0) << Count(0, 0) << 0;
    QTest::newRow("folder finished") << "folder" << Count(3, 300) << Count() << 1;
    // Every file held at the service already (a drive back with nothing
    // changed): nothing was uploaded, and nothing is said.
    QTest::newRow("folder finished, no files") << "folder" << Count(0, 0) << Count() << 0;
}

void TestNotices::uploadReports()
{
    QFETCH(QString, report);
    QFETCH(Count, completed);
    QFETCH(Count, errors);
    QFETCH(int, notices);

    if (report == QLatin1String("upload"))
        m_world->UploadFinishedReport(completed, errors);
    else
        m_world->backup_finished(QStringLiteral("Documents"), completed);

    const auto posted = takeNotifications();
    QCOMPARE(posted.size(), notices);
    if (notices) {
        QCOMPARE(posted[0]->kind, 2);
        QCOMPARE(posted[0]->subkind, 0);
        QCOMPARE(posted[0]->count.files, completed.files);
        QCOMPARE(posted[0]->count.bytes, completed.bytes);
        QVERIFY(posted[0]->action);
    }
}

// The reminder on the injected clock; ticks are direct calls of the timer's
// handler, so nothing waits a day.
void TestNotices::capacityReminder()
{
    UploadErrorModel *model = m_world->m_uploadErrorModel.get();
    QTimer &timer = m_world->m_capacityWarningTimer;
    const QString reminder =
        QStringLiteral("Your account is full|%1 files could not be uploaded.\n\n"
                       "Upgrade your account to complete backup.");

    // Errors without a capacity error: no reminder.
    model->setErrorCounts({{Error::ConnectionError, 4}});
    QVERIFY(!timer.isActive());
    QVERIFY(balloons().isEmpty());

    // Capacity errors: at once, counting only code 26.
    model->setErrorCounts({{Error::CapacityError, 3}, {Error::ConnectionError, 4}});
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), 86400000);
    QCOMPARE(balloons(), QStringList{reminder.arg(3)});

    // A second update the same day shows nothing.
    m_now += 3600;
    model->setErrorCounts({{Error::CapacityError, 5}});
    QCOMPARE(balloons().size(), 1);

    // The daily tick shows it again; a tick under 86,340 s after the last
    // does not.
    m_now += kDay - 3600;
    m_world->show_capacity_error_dialog();
    QCOMPARE(balloons().size(), 2);
    QCOMPARE(balloons().last(), reminder.arg(5));
    m_now += 86339;
    m_world->show_capacity_error_dialog();
    QCOMPARE(balloons().size(), 2);
    m_now += 61;
    m_world->show_capacity_error_dialog();
    QCOMPARE(balloons().size(), 3);

    // Cleared: the next tick stops the timer, so new errors show at once.
    model->setErrorCounts({});
    QVERIFY(timer.isActive());
    m_world->show_capacity_error_dialog();
    QVERIFY(!timer.isActive());
    model->setErrorCounts({{Error::CapacityError, 1}});
    QCOMPARE(balloons().size(), 4);
    QCOMPARE(balloons().last(), reminder.arg(1));
    QVERIFY(timer.isActive());

    // One connection to the timer: a tick shows at most one reminder.
    m_now += kDay;
    QVERIFY(QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection));
    QCOMPARE(balloons().size(), 5);
}

QTEST_MAIN(TestNotices)
#include "tst_notices.moc"
