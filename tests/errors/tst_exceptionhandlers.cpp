#include "errors/errorhub.h"
#include "errors/exception.h"
#include "errors/exceptionhandler.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace {

// Stands for the application object: owns the handlers and connects their
// outcome by text to a slot that counts.
class Owner : public QObject
{
    Q_OBJECT

public:
    int outcomes = 0;

public slots:
    void emergencyOutcome(ExceptionHandler::ExceptionOutcome) { ++outcomes; }
};

} // namespace

class TestExceptionHandlers : public QObject
{
    Q_OBJECT

private slots:
    void setUp();
    void noOutcome();

private:
    // The four handlers in the order of the start sequence, children of owner.
    static QList<ExceptionHandler *> makeHandlers(Owner *owner);
};

QList<ExceptionHandler *> TestExceptionHandlers::makeHandlers(Owner *owner)
{
    return {new AuthErrorExceptionHandler(owner),
            new ServerConnectionErrorExceptionHandler(owner),
            new NetworkDownExceptionHandler(owner),
            new AccountLockedExceptionHandler(owner)};
}

// Making the handlers sizes the global pool to twice the ideal thread count,
// whatever it was, and leaves the outcome type connectable by its name.
void TestExceptionHandlers::setUp()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    Owner owner;
    const QList<ExceptionHandler *> handlers = makeHandlers(&owner);

    QCOMPARE(QThreadPool::globalInstance()->maxThreadCount(), 2 * QThread::idealThreadCount());
    QStringList names;
    for (ExceptionHandler *handler : handlers)
        names.append(handler->name());
    QCOMPARE(names,
             (QStringList{"authError",
                          "serverConnectionError",
                          "networkDownError",
                          "accountLockedError"}));
    QVERIFY(QMetaType::type("ExceptionHandler::ExceptionOutcome") != QMetaType::UnknownType);
}

// However many failures are reported, to the hub or to the handlers
// themselves, no handler emits outcome.
void TestExceptionHandlers::noOutcome()
{
    Owner owner;
    const QList<ExceptionHandler *> handlers = makeHandlers(&owner);
    QList<std::shared_ptr<QSignalSpy>> spies;
    for (ExceptionHandler *handler : handlers) {
        // Queued, as across threads: refused unless the type is registered.
        QVERIFY(connect(handler,
                        SIGNAL(outcome(ExceptionHandler::ExceptionOutcome)),
                        &owner,
                        SLOT(emergencyOutcome(ExceptionHandler::ExceptionOutcome)),
                        Qt::QueuedConnection));
        spies.append(std::make_shared<QSignalSpy>(handler, &ExceptionHandler::outcome));
    }

    for (int code : {int(Error::ConnectionError),
                     int(Error::AuthenticationError),
                     int(Error::CapacityError),
                     int(Error::ReadPaymentLock)})
        Errorhub::instance()->report(Error(Error::ErrorType(code), QString()),
                                     QStringLiteral("handlers"));
    for (ExceptionHandler *handler : handlers) {
        handler->handle(new AuthException);
        handler->handle(new AccountLockedException);
        handler->handle(new ServerException(ServerConnectionExceptionData{true}));
        handler->handle(new NetworkDownException);
        handler->handle(nullptr);
    }
    // Delivers whatever was queued to the owner meanwhile.
    QCoreApplication::processEvents();

    for (const auto &spy : qAsConst(spies))
        QCOMPARE(spy->count(), 0);
    QCOMPARE(owner.outcomes, 0);
}

QTEST_GUILESS_MAIN(TestExceptionHandlers)
#include "tst_exceptionhandlers.moc"
