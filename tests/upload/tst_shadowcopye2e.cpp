/*
 * Takes the permissions off files so that the engine can get their content only through the
 * registered handler and the helper, then checks the result, the requests the service received and
 * the folder of copies. Each test sets the helper's script, if it needs another than the one from
 * init(), before it starts an upload, and waitAll() brings it to the upload's end. Whether that
 * end is a success, a failure or an abort, noCopyLeft() then expects the copies to be gone.
 */
#include "app/vsserrorhandler.h"
#include "enginefixture.h"
#include "vssfixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using TestSupport::FakeVssHelper;
namespace Protocol = MVss::Protocol;

// Files that cannot be read, uploaded from a shadow copy: the engine against
// the test service, the shadow-copy handler registered, the fake helper.
class TestShadowCopyE2e : public QObject
{
    Q_OBJECT

    // Before any thread starts, so every thread of the test inherits it.
    PermissionBitsApply bitsApply;
    EngineFixture e;
    FakeVssHelper helper{VssTest::Port};
    QTemporaryDir scratch;
    // Built from scratch, so it has to stay declared after it: members are initialized in
    // declaration order.
    const QString copies = scratch.filePath(QStringLiteral("copies"));

    // An unreadable file below the upload root.
    std::shared_ptr<mupl::uploaddata> locked(const QString &name)
    {
        // The name may hold a folder, as in "one/m.pst", which must exist before the file is
        // written.
        QDir(e.t.dir.path()).mkpath(QFileInfo(name).path());
        auto data = e.t.file(name, "the original, locked");
        QFile::setPermissions(data->local, QFile::Permissions());
        // No checksum is handed over, so the one in the allocation has to be computed from what is
        // really uploaded.
        data->checksum.clear();
        return data;
    }

    bool noCopyLeft() const
    {
        // A copy may be removed a little after the upload has ended, hence the polling for up to
        // five seconds. Hidden and system entries count as leftovers too.
        return QTest::qWaitFor(
            [&] {
                return QDir(copies).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                            | QDir::NoDotAndDotDot);
            },
            5000);
    }

    // Finds the first allocate request for this remote path. Without one the object is empty, so a
    // lookup in it gives an empty string and the caller's comparison fails.
    QJsonObject allocation(const QString &remote) const
    {
        for (const auto &request : e.t.fixture.service.requests()) {
            if (request.path != "/files/v1/allocate")
                continue;
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(QStringLiteral("path")).toString() == remote)
                return body;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        // A skip here skips the whole class: if the files stayed readable, no upload would need a
        // copy.
        if (!bitsApply.applies())
            QSKIP("the test cannot make a file unreadable");
        VssTest::shortPeriods(1500);
        QVERIFY(scratch.isValid());
        QVERIFY(e.start(2));
        mupl::register_error_handler(std::make_shared<vss_error_handler>(copies));
        QVERIFY(helper.start());
    }
    void init()
    {
        e.reset();
        helper.clear();
        helper.setScript(FakeVssHelper::success());
    }

    void lockedFileFromItsCopy()
    {
        const QByteArray content = TransferFixture::pattern(300 * 1024 + 5, 3);
        // The copy's content differs from the text in the locked file, so the MD5 and the stored
        // bytes show which of the two was uploaded.
        helper.setScript(FakeVssHelper::success(content));
        auto data = locked(QStringLiteral("m.pst"));
        const auto id = e.stub->start(data);
        QVERIFY(e.waitAll({id}, 30000));
        QCOMPARE(e.error(id), 0);
        QCOMPARE(e.endings(id), 1);
        QCOMPARE(helper.works().size(), 1);
        QCOMPARE(helper.works().first().paths, QStringList{data->local});
        const QJsonObject allocate = allocation(data->remote);
        QCOMPARE(allocate.value(QStringLiteral("md5")).toString(), TransferFixture::md5(content));
        QCOMPARE(e.t.store.stored(data->remote), content);
        QCOMPARE(e.log->count(QStringLiteral("Handler [vss_error_handler] claimed")), 1);
        QVERIFY(noCopyLeft());
    }

    // One folder per request: two "m.pst" never share a copy.
    void sameNameInTwoFolders()
    {
        // With withPath each copy ends in its source path, so a mix-up of the two files would show
        // in the stored content.
        FakeVssHelper::Script script = FakeVssHelper::success("copy of ");
        script.withPath = true;
        helper.setScript(script);
        auto first = locked(QStringLiteral("one/m.pst"));
        auto second = locked(QStringLiteral("two/m.pst"));
        const auto a = e.stub->start(first);
        const auto b = e.stub->start(second);
        QVERIFY(e.waitAll({a, b}, 30000));
        QCOMPARE(e.error(a), 0);
        QCOMPARE(e.error(b), 0);
        QCOMPARE(e.t.store.stored(first->remote), "copy of " + first->local.toUtf8());
        QCOMPARE(e.t.store.stored(second->remote), "copy of " + second->local.toUtf8());
        QVERIFY(noCopyLeft());
    }

    void copyFails()
    {
        helper.setScript(VssTest::answer({Protocol::VssFail}));
        auto data = locked(QStringLiteral("failing.pst"));
        const auto id = e.stub->start(data);
        QVERIFY(e.waitAll({id}, 30000));
        QCOMPARE(e.error(id), 3);
        QCOMPARE(e.results.value(id).first().message(), QStringLiteral("Vss copy error"));
        // One upload leads to four copy requests, the first and three repeats, before it ends with
        // the error.
        QCOMPARE(helper.works().size(), 4);
        QVERIFY(e.t.uploads().isEmpty());
        QVERIFY(noCopyLeft());
    }

    // Aborted while the copy is made: Cancelled on the engine's next pass;
    // the copy's late end changes nothing and leaves nothing.
    void abortWhileTheCopyIsPending()
    {
        helper.setScript(VssTest::answer({}));
        auto data = locked(QStringLiteral("pending.pst"));
        const auto id = e.stub->start(data);
        // Aborting before the helper has the request would test an upload that has no copy
        // pending.
        QVERIFY(QTest::qWaitFor([&] { return helper.works().size() == 1; }, 10000));
        e.stub->abort(id);
        QVERIFY(e.waitAll({id}, 1000));
        QCOMPARE(e.error(id), int(Error::Cancelled));
        QVERIFY(
            QTest::qWaitFor([&] { return e.log->count(QStringLiteral("Completed request")) > 0; },
                            5000));
        // Leaves time after the late end for a second ending or another copy request to show up in
        // the checks below.
        QTest::qWait(300);
        QCOMPARE(e.endings(id), 1);
        QCOMPARE(helper.works().size(), 1);
        QVERIFY(e.t.uploads().isEmpty());
        QVERIFY(noCopyLeft());
    }

    // Aborted while the copy is read: the copy goes with the upload.
    void abortWhileTheCopyIsUploaded()
    {
        // Large enough that the body is still being sent when the abort arrives; asked confirms
        // that it was requested.
        helper.setScript(FakeVssHelper::success(TransferFixture::pattern(48 * 1024 * 1024, 5)));
        auto data = locked(QStringLiteral("big.pst"));
        const auto id = e.stub->start(data);
        bool asked = false;
        const auto observer = e.abortWhenBodyFlows(id, &asked);
        QVERIFY(e.waitAll({id}, 60000));
        QVERIFY(asked);
        QCOMPARE(e.error(id), int(Error::Cancelled));
        QVERIFY(noCopyLeft());
    }

    // Not in the set: the helper is never asked.
    void notInTheSet()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("vss_includes"));
        QFile out(list);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("pst,db,");
        // Closed before it is read, so that the buffered bytes are in the file.
        out.close();
        MVss::Client::readIncludes(list);
        auto data = locked(QStringLiteral("x.log"));
        const auto id = e.stub->start(data);
        QVERIFY(e.waitAll({id}, 30000));
        // The list names pst and db but not log, so the upload ends with the error of the
        // unreadable file itself.
        QCOMPARE(e.error(id), int(Error::NotOpen));
        QCOMPARE(helper.greetings(), 0);
        QVERIFY(helper.works().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShadowCopyE2e)
#include "tst_shadowcopye2e.moc"
