/*
 * Uploads two contents under one file name through the engine, then reads the service back over
 * the network with a separate access manager, so the result is judged by what the service serves
 * and not by what the engine reports. The root set in initTestCase() decides the remote path, and
 * the listing and download addresses are built to match it.
 */
#include "mftp/xml/modelistreader.h"
#include "transferfixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

// What the upload engine stores is the service's file from then on: the
// listing holds it with its size, MD5 and revision, and it downloads whole
// and in part; a second upload of new content is its next revision.
class TestListedUpload : public QObject
{
    Q_OBJECT

    TransferFixture t;
    QNetworkAccessManager manager;

    // Blocks until the reply finishes or 20 s pass and returns the body alone, so callers judge a
    // request by comparing bytes. An empty range asks for the whole file.
    QByteArray get(const QString &pathAndQuery, const QByteArray &range = {})
    {
        QNetworkRequest request(QUrl(t.fixture.base() + pathAndQuery));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The service's certificate comes from its own test authority, so that replaces the CA
        // list, for this request only.
        tls.setCaCertificates({t.fixture.service.authorityCertificate()});
        request.setSslConfiguration(tls);
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        QNetworkReply *reply = manager.get(request);
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(20000);
        // Deletion waits for the event loop, so the reply can still be read on the next line.
        reply->deleteLater();
        return reply->readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(t.start());
        t.root = mupl::make_root(t.dir.path(), QStringLiteral("/anna/laptop/Docs"));
    }

    void uploadIsListedAndDownloadable()
    {
        const QByteArray first = TransferFixture::pattern(300000, 1);
        const QByteArray second = TransferFixture::pattern(200000, 2);
        QString remote;
        // Same name both times, so the second run replaces the first content. The differing sizes,
        // 300000 and 200000, tell the revisions apart in the listing.
        for (const QByteArray &content : {first, second}) {
            auto data = t.file(QStringLiteral("report.bin"), content);
            remote = data->remote;
            const auto outcome = t.run(data);
            QCOMPARE(outcome.completions, 1);
            QCOMPARE(outcome.error.type(), 0);
        }
        QCOMPARE(remote, QStringLiteral("/anna/laptop/Docs/report.bin"));

        Mftp::ModeListReader reader;
        reader.feed(get(QStringLiteral("/mfs/anna/laptop/Docs?mode=list")));
        const auto listing = reader.result();
        QCOMPARE(int(listing->files.size()), 1);
        const Mftp::File &file = listing->files.front();
        QCOMPARE(file.abspath, remote);
        QCOMPARE(file.currentRevision().number, 2);
        QCOMPARE(file.currentRevision().size, qint64(second.size()));
        QCOMPARE(file.currentRevision().md5, TransferFixture::md5(second));

        const QString bin = QStringLiteral("/mfs") + remote + QStringLiteral("?mode=bin");
        QVERIFY(get(bin) == second);
        // An open-ended range: the last 199000 of the 200000 bytes are expected.
        QVERIFY(get(bin, "bytes=1000-") == second.mid(1000));
        QVERIFY(get(bin + QStringLiteral("&revision=1")) == first);
    }
};

QTEST_GUILESS_MAIN(TestListedUpload)
#include "tst_listedupload.moc"
