// The token handles: a store answers each request once, later, with the next
// delivery; the request layer's token source answers the same way and waits
// again after a failure or while the token has expired.
#include "auth/error.h"
#include "auth/mauth.h"
#include "auth/store.h"
#include "auth/token.h"
#include "mftp/tokensource.h"
#include "support/testtoken.h"

#include <QNetworkRequest>
#include <QtTest>

using namespace TestSupport;

class TokenStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeWaitsForTheNextDelivery();
    void requestsMadeByACallbackWaitForTheNextOne();
    void tokenSourceAnswersLaterWithTheToken();
    void tokenSourceWaitsAfterAFailureAndWhileExpired();

private:
    struct Answer
    {
        int calls = 0;
        QByteArray authorization;
        Error result;
    };
    static void ask(Mftp::TokenSource &source, std::shared_ptr<Answer> answer);
};

void TokenStoreTest::initTestCase()
{
    startTokenManager();
}

void TokenStoreTest::ask(Mftp::TokenSource &source, std::shared_ptr<Answer> answer)
{
    source.get([answer](const Mftp::TokenSource::Authorizer &authorize, const Error &result) {
        ++answer->calls;
        answer->result = result;
        if (authorize) {
            QNetworkRequest request;
            authorize(request);
            answer->authorization = request.rawHeader("Authorization");
        }
    });
}

void TokenStoreTest::storeWaitsForTheNextDelivery()
{
    giveExpiredToken(QStringLiteral("old"));
    std::shared_ptr<mauth::store> first = mauth::get_store();
    std::shared_ptr<mauth::store> second = mauth::get_store();
    QCOMPARE(first->username(), QStringLiteral("testuser"));
    QStringList answers;
    first->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error> error) {
        answers << QStringLiteral("first ") + token->access_token + (error->ok() ? "" : " failed");
    });
    second->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
        answers << QStringLiteral("second ") + token->access_token;
    });
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(answers.isEmpty());
    giveToken(QStringLiteral("fresh"));
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers, QStringList({QStringLiteral("first fresh"), QStringLiteral("second fresh")}));
}

void TokenStoreTest::requestsMadeByACallbackWaitForTheNextOne()
{
    giveToken(QStringLiteral("t1"));
    std::shared_ptr<mauth::store> store = mauth::get_store();
    QStringList answers;
    store->get([&](std::shared_ptr<mauth::token> token, std::shared_ptr<mauth::error>) {
        answers << token->access_token;
        store->get([&](std::shared_ptr<mauth::token> again, std::shared_ptr<mauth::error>) {
            answers << QStringLiteral("again ") + again->access_token;
        });
    });
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers, QStringList({QStringLiteral("t1"), QStringLiteral("again t1")}));
}

void TokenStoreTest::tokenSourceAnswersLaterWithTheToken()
{
    giveToken(QStringLiteral("abc"));
    std::shared_ptr<Mftp::TokenSource> source = Mftp::make_token_source();
    QVERIFY(source);
    auto answer = std::make_shared<Answer>();
    ask(*source, answer);
    QCOMPARE(answer->calls, 0);
    QTRY_COMPARE(answer->calls, 1);
    QCOMPARE(answer->result.type(), int(Error::NoError));
    QCOMPARE(answer->authorization, QByteArray("Bearer abc"));
    QCoreApplication::processEvents();
    QCOMPARE(answer->calls, 1);
}

void TokenStoreTest::tokenSourceWaitsAfterAFailureAndWhileExpired()
{
    giveToken(QStringLiteral("before"));
    failToken(QStringLiteral("refused"));
    std::shared_ptr<Mftp::TokenSource> source = Mftp::make_token_source();
    auto afterFailure = std::make_shared<Answer>();
    ask(*source, afterFailure);
    // The manager still holds the earlier token and answers with it.
    QTRY_COMPARE(afterFailure->calls, 1);
    QCOMPARE(afterFailure->authorization, QByteArray("Bearer before"));

    giveExpiredToken(QStringLiteral("stale"));
    auto whileExpired = std::make_shared<Answer>();
    ask(*source, whileExpired);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(whileExpired->calls, 0);
    failToken(QStringLiteral("no credentials"));
    QTRY_COMPARE(whileExpired->calls, 1);
    QCOMPARE(whileExpired->result.type(), int(Error::UnkownError));
    QCOMPARE(whileExpired->result.message(), QStringLiteral("no credentials"));
    QVERIFY(whileExpired->authorization.isEmpty());
}

QTEST_GUILESS_MAIN(TokenStoreTest)
#include "tst_tokenstore.moc"
