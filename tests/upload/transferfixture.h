#pragma once

#include "auth/mauth.h"
#include "auth/store.h"
#include "mftp/net/mnetworkaccessmanager.h"
#include "mftp/servicefixture.h"
#include "support/uploadstore.h"
#include "upload/uploaddata.h"
#include "upload/uploadinstance.h"
#include "upload/uploadobserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The test service with its upload API as the only server root, a signed-in
// user ("token-1"), and helpers that run one transfer to its end.
struct TransferFixture
{
    ServiceFixture fixture;
    TestSupport::UploadStore store;
    QTemporaryDir dir;
    std::shared_ptr<MNetworkAccessManager> network;
    std::shared_ptr<mupl::uploadobserver> observer;
    std::shared_ptr<mauth::store> tokens;
    std::shared_ptr<mupl::root> root;
    // The header names of each request as the decorator found them.
    QList<QList<QByteArray>> decorated;

    // What one transfer ended with.
    struct Outcome
    {
        int completions = 0;
        Error error;
    };

    bool start()
    {
        mupl::register_types();
        if (!fixture.start())
            return false;
        store.install(fixture.service);
        store.setRequiredToken("token-1");
        network = std::make_shared<MNetworkAccessManager>();
        observer = std::make_shared<mupl::uploadobserver>();
        tokens = mauth::get_store();
        root = mupl::make_root(dir.path(), QStringLiteral("/mfs/Default Device/backup"));
        return dir.isValid();
    }

    void reset()
    {
        fixture.reset();
        store.clear();
        decorated.clear();
        TestSupport::giveToken(QStringLiteral("token-1"));
    }

    QString allocateUrl() const { return fixture.base() + QStringLiteral("/files/v1/allocate"); }

    static QByteArray pattern(qint64 size, char seed = 0)
    {
        QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
        // Through the raw buffer: QByteArray's operator[] checks for sharing
        // at every byte, which makes tens of MiB take half a minute under the
        // sanitizers.
        char *out = bytes.data();
        const int count = bytes.size();
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<char>((i * 31 + (i >> 12) + seed) & 0xff);
        return bytes;
    }

    static QString md5(const QByteArray &bytes)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }

    // Writes the file and returns its upload data with the checksum filled in.
    std::shared_ptr<mupl::uploaddata> file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return {};
        out.close();
        auto data = mupl::make_uploaddata(root, path);
        data->checksum = md5(content);
        return data;
    }

    std::shared_ptr<mupl::uploadinstance> make(const std::shared_ptr<mupl::uploaddata> &data,
                                               const QString &allocate = QString())
    {
        auto request = std::make_shared<mupl::uploadrequest>(data);
        observer->observe(data->local, mupl::Queued, data->size);
        return std::make_shared<mupl::uploadinstance>(request,
                                                      network,
                                                      observer,
                                                      tokens,
                                                      decorator(),
                                                      allocate.isEmpty() ? allocateUrl()
                                                                         : allocate);
    }

    // The engine's decorator, noting the headers each request had when it ran.
    std::function<void(QNetworkRequest &)> decorator()
    {
        const auto decorate = mupl::make_decorator(
            {QStringLiteral("Default Device"), QStringLiteral("Desktop_Test 1.0.0.1")});
        return [this, decorate](QNetworkRequest &request) {
            decorated.append(request.rawHeaderList());
            decorate(request);
        };
    }

    // Runs act once, at the first report of at least `bytes` of a body
    // sent; listens while the returned object lives.
    std::shared_ptr<QObject> whenUploading(qint64 bytes, std::function<void()> act)
    {
        auto context = std::make_shared<QObject>();
        auto done = std::make_shared<bool>(false);
        QObject::connect(observer.get(),
                         &mupl::uploadobserver::updated,
                         context.get(),
                         [bytes, act, done](int, mupl::Action action, qint64 sent, qint64) {
                             if (*done || action != mupl::Uploading || sent < bytes)
                                 return;
                             *done = true;
                             act();
                         });
        return context;
    }

    // Starts the transfer; the outcome fills in when its completion runs.
    static std::shared_ptr<Outcome> start(const std::shared_ptr<mupl::uploadinstance> &transfer)
    {
        auto outcome = std::make_shared<Outcome>();
        transfer->start([outcome](std::shared_ptr<mupl::uploadrequest>, Error error) {
            ++outcome->completions;
            outcome->error = error;
        });
        return outcome;
    }

    // Runs a transfer to its completion (at most timeoutMs), then a little
    // longer to catch a second completion.
    Outcome run(const std::shared_ptr<mupl::uploaddata> &data,
                int timeoutMs = 20000,
                const QString &allocate = QString())
    {
        auto transfer = make(data, allocate);
        const auto outcome = start(transfer);
        (void)QTest::qWaitFor([&] { return outcome->completions > 0; }, timeoutMs);
        QTest::qWait(50);
        return *outcome;
    }

    QList<TestSupport::RecordedRequest> uploads() const
    {
        QList<TestSupport::RecordedRequest> found;
        for (const auto &request : fixture.service.requests()) {
            if (request.path.startsWith("/files/v1/upload/"))
                found.append(request);
        }
        return found;
    }
};
