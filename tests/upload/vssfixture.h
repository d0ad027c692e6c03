#pragma once

#include "support/fakevsshelper.h"
#include "support/logcapture.h"
#include "support/privileges.h"
#include "upload/vssclient.h"
#include "upload/vssprotocol.h"
#include "upload/vssrequester.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the shadow-copy tests share: short waits, the first helper port, and
// a client with its copy folder in a temporary folder that records the
// requests it completed. The helper ports are the fixed ones, so these tests
// hold a CTest resource lock on them.
namespace VssTest {

constexpr int Port = MVss::Protocol::FirstPort;

// Before main: the fixed ports in a network of the test's own where it may.
[[maybe_unused]] inline const bool OwnLoopback = TestSupport::enterOwnLoopback();

inline void shortPeriods(int answerWait = 2000)
{
    MVss::Periods periods;
    periods.discoveryWait = 300;
    periods.discoveryStep = 5;
    periods.answerWait = answerWait;
    periods.answerStep = 1;
    periods.retryDelay = 50;
    MVss::setPeriods(periods);
}

inline QByteArray workBody(const QString &location, const QString &path)
{
    return QByteArray(MVss::Protocol::WorkKeyword) + '?' + location.toUtf8() + '?' + path.toUtf8()
           + '?' + '\0';
}

inline TestSupport::FakeVssHelper::Script answer(const QList<QByteArray> &parts)
{
    TestSupport::FakeVssHelper::Script script;
    script.answer = parts;
    return script;
}

// A client whose copies go to a folder of the test's.
struct ClientFixture
{
    QTemporaryDir dir;
    std::unique_ptr<MVss::Client> client;
    QList<std::shared_ptr<MVss::CopyRequest>> completed;

    QString copyRoot() const { return dir.filePath(QStringLiteral("copies")); }

    void make(const QString &root = QString())
    {
        client = std::make_unique<MVss::Client>(root.isEmpty() ? copyRoot() : root);
        QObject::connect(client.get(),
                         &MVss::Client::requestCompleted,
                         client.get(),
                         [this](std::shared_ptr<MVss::CopyRequest> request) {
                             completed.append(request);
                         });
    }

    QString file(const QString &name, const QByteArray &content = "original")
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(content);
        return path;
    }

    int add(const QString &path)
    {
        const auto answer = client->add(QFileInfo(path));
        return answer.first.type() == 0 ? answer.second : -answer.first.type();
    }

    std::shared_ptr<MVss::CopyRequest> waitFor(int id, int timeoutMs = 20000)
    {
        std::shared_ptr<MVss::CopyRequest> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const auto &request : completed)
                    if (request->id == id)
                        found = request;
                return bool(found);
            },
            timeoutMs);
        return found;
    }
};

} // namespace VssTest
