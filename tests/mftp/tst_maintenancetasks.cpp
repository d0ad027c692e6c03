// The maintenance-task and re-upload lists and the targets of the three
// maintenance-host requests, against the test service.
#include "maintenancefixture.h"
#include "mftp/request/launch.h"
#include "mftp/tasks/maintenancetasks.h"

#include <QTest>

using namespace TestSupport;

Q_DECLARE_METATYPE(std::vector<QString>)

namespace {

// The tasks return std::vector<QString>, while the test rows are shorter to write as QStringList.
// QCOMPARE needs the same type on both sides.
std::vector<QString> strings(const QStringList &list)
{
    return std::vector<QString>(list.cbegin(), list.cend());
}

} // namespace

// One fixture serves the whole class and is started once. Most tests install a handler for the
// service's reply, run a task to its end and look at what it left behind; m.reset() then stands
// between one test and the next.
class MaintenanceTasksTest : public QObject
{
    Q_OBJECT

private slots:
    // A failed QVERIFY in initTestCase() keeps Qt Test from running the other tests, so none of
    // them meets a service that did not start.
    void initTestCase() { QVERIFY(m.start()); }
    // Qt Test calls init() before each test and also before each data row, so rows do not build on
    // one another.
    void init() { m.reset(); }

    void targets_data();
    void targets();
    void taskList_data();
    void taskList();
    void taskListFromTheDesk();
    void reuploadList_data();
    void reuploadList();
    void truncatedLists_data();
    void truncatedLists();
    void replyPastItsCap_data();
    void replyPastItsCap();
    void failedRequestsLeaveTheResultEmpty_data();
    void failedRequestsLeaveTheResultEmpty();
    void noMaintenanceHost();

private:
    // How a list request ended.
    struct Outcome
    {
        // Expected to be exactly 1: 0 means the task never reported its end, 2 that it reported it
        // twice.
        int finishedSignals = 0;
        Error error;
        // Starts as false, so an Outcome that was never filled in fails the checks for an empty
        // result.
        bool emptyResult = false;
    };
    // Runs the re-upload list request, or the task list request.
    Outcome runList(bool reupload)
    {
        // The two tasks are different types, so what the tests need is copied into a common
        // Outcome while the task is still within reach. The "." goes to the record of the run, the
        // "->" to the task itself.
        if (reupload) {
            auto ended = m.run<Mftp::GetReuploadListTask>(&m.manager);
            return {ended.finishedSignals, ended->requestError(), ended->result().empty()};
        }
        auto ended = m.run<Mftp::GetMaintananceTaskTask>(&m.manager);
        return {ended.finishedSignals, ended->requestError(), ended->result().empty()};
    }

    MaintenanceFixture m;
};

void MaintenanceTasksTest::targets_data()
{
    // 0 is the task list, 1 the re-upload list and 2 the device check; targets() picks the task to
    // run by this number.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::newRow("tasks") << 0 << "/opin/tasks/testuser/getTasks";
    QTest::newRow("re-upload list") << 1 << "/opin/tasks/testuser/UPLOAD_CHECKSUMS/getInfo";
    // Names with "/", "?" and blanks stay one path segment each.
    QTest::newRow("device check") << 2
                                  << "/opin/devicecheck/testuser/getMountPointFileList/My PC/a?b/c";
}

void MaintenanceTasksTest::targets()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    // Any GET below /opin/ gets a well-formed document without a task or checksum in it. The
    // request then ends without an error, and only where it went is left to check.
    m.service().setHandler("GET", QStringLiteral("/opin/.*"), [](const RecordedRequest &) {
        return Reply::ok("<none/>");
    });
    int finished = 0;
    Error error;
    if (kind == 0) {
        auto ended = m.run<Mftp::GetMaintananceTaskTask>(&m.manager);
        finished = ended.finishedSignals;
        error = ended->requestError();
    } else if (kind == 1) {
        auto ended = m.run<Mftp::GetReuploadListTask>(&m.manager);
        finished = ended.finishedSignals;
        error = ended->requestError();
    } else {
        // The names go in as plain text, so the percent-encoding checked below has to come from
        // the request itself.
        auto data = std::make_shared<Mftp::BackupConfirmData>(
            Mftp::BackupConfirmData{QStringLiteral("My PC"), QStringLiteral("a?b/c")});
        auto ended = m.run<Mftp::GetBackupConfirmInfoTask>(data, &m.manager);
        finished = ended.finishedSignals;
        error = ended->requestError();
    }
    QCOMPARE(finished, 1);
    QCOMPARE(error.type(), Error::NoError);
    const RecordedRequest request = m.service().lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(QString::fromUtf8(request.path), path);
    // Requests to the maintenance host must not end up below /mfs, the path under which the
    // service keeps its files.
    QVERIFY(!request.target.startsWith("/mfs"));
    // The path compared above is decoded, so a slash inside a name looks like one between segments
    // there. Only the raw target shows the difference: "My PC" becomes My%20PC and "a?b/c" becomes
    // a%3Fb%2Fc. A plain "?" would start the query and a plain "/" would add a segment.
    if (kind == 2)
        QVERIFY2(request.target.endsWith("/My%20PC/a%3Fb%2Fc"), request.target.constData());
    QCOMPARE(request.header("Accept"), QByteArray("application/xml"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
}

void MaintenanceTasksTest::taskList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("tasks");
    QTest::newRow("both") << QByteArray("<tasks><clientTask>UPLOAD_CHECKSUMS</clientTask>"
                                        "<clientTask>DEVICE_CHECK</clientTask></tasks>")
                          << QStringList{"UPLOAD_CHECKSUMS", "DEVICE_CHECK"};
    // Task names are matched without regard to case and handed on in upper case, so callers can
    // compare them with one spelling.
    QTest::newRow("lower-case task name")
        << QByteArray("<tasks><clientTask>upload_checksums</clientTask></tasks>")
        << QStringList{"UPLOAD_CHECKSUMS"};
    // Element names, unlike the task names inside them, must match in case. The list is then
    // empty, but the request still succeeds.
    QTest::newRow("element name in another case")
        << QByteArray("<tasks><ClientTask>DEVICE_CHECK</ClientTask></tasks>") << QStringList{};
    // An unknown task is left out without an error, so one new name on the service does not fail
    // the whole list.
    QTest::newRow("unknown task") << QByteArray(
        "<tasks><clientTask>DEFRAGMENT</clientTask></tasks>")
                                  << QStringList{};
    // Both forms of an empty element add nothing, not even an empty string, and the entry after
    // them is still read.
    QTest::newRow("empty element") << QByteArray("<tasks><clientTask/><clientTask></clientTask>"
                                                 "<clientTask>Device_Check</clientTask></tasks>")
                                   << QStringList{"DEVICE_CHECK"};
    // Repeats are kept; a caller that wants each task once has to see to that itself.
    QTest::newRow("repeated") << QByteArray("<tasks><clientTask>DEVICE_CHECK</clientTask>"
                                            "<clientTask>DEVICE_CHECK</clientTask></tasks>")
                              << QStringList{"DEVICE_CHECK", "DEVICE_CHECK"};
}

void MaintenanceTasksTest::truncatedLists_data()
{
    QTest::addColumn<bool>("reupload");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("tasks, cut-off body")
        << false
        << QByteArray("<tasks><clientTask>DEVICE_CHECK</clientTask><clientTask>UPLOAD_CHE");
    // The one entry is complete and only the end of the root is absent, so counting whole elements
    // would not notice the cut.
    QTest::newRow("tasks, cut after a whole element")
        << false << QByteArray("<tasks><clientTask>DEVICE_CHECK</clientTask>");
    QTest::newRow("tasks, not XML") << false << QByteArray("{\"tasks\": []}");
    // An empty body is an error, unlike a document that names no task, which gives an empty list
    // and success.
    QTest::newRow("tasks, empty body") << false << QByteArray();
    QTest::newRow("re-upload list, cut-off body")
        << true << QByteArray("<list><checksum>aa</checksum><checksum>bb</checksum><check");
    // The first root is complete and valid. The reader must not stop checking at its end, or the
    // rest would go unnoticed and "aa" would be handed on.
    QTest::newRow("re-upload list, a second root")
        << true << QByteArray("<list><checksum>aa</checksum></list><list>");
}

// A list cut off or malformed is not the whole list: the request fails and
// hands on nothing of it.
void MaintenanceTasksTest::truncatedLists()
{
    QFETCH(bool, reupload);
    QFETCH(QByteArray, body);
    // The body is captured by value, so the handler has its own copy and does not depend on this
    // function's variable.
    m.service().setHandler("GET", QStringLiteral("/opin/.*"), [body](const RecordedRequest &) {
        return Reply::ok(body);
    });
    const Outcome ended = runList(reupload);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended.error.type(), Error::XmlError);
    QVERIFY(ended.emptyResult);
}

void MaintenanceTasksTest::taskList()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, tasks);
    // The handler is bound to the exact path, so the expected tasks arrive only if the request
    // goes there.
    m.service().setHandler("GET",
                           QStringLiteral("/opin/tasks/testuser/getTasks"),
                           [body](const RecordedRequest &) { return Reply::ok(body); });
    auto ended = m.run<Mftp::GetMaintananceTaskTask>(&m.manager);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), Error::NoError);
    QCOMPARE(ended->result(), strings(tasks));
}

void MaintenanceTasksTest::taskListFromTheDesk()
{
    // With no handler set, the service answers from its own maintenance state, so this covers the
    // document it builds itself rather than a body written by the test.
    m.service().maintenance().setTasks({"DEVICE_CHECK", "UPLOAD_CHECKSUMS"});
    auto ended = m.run<Mftp::GetMaintananceTaskTask>(&m.manager);
    QCOMPARE(ended->result(), strings({"DEVICE_CHECK", "UPLOAD_CHECKSUMS"}));
    // The text differs from the class name and is compared letter for letter.
    QCOMPARE(ended->describe(), QStringLiteral("GetMaintanceTodoListTask"));
}

void MaintenanceTasksTest::reuploadList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("checksums");
    // "bb" before "aa" shows that the list is not sorted on its way through.
    QTest::newRow("document order")
        << QByteArray("<list><checksum>bb</checksum><checksum>aa</checksum></list>")
        << QStringList{"bb", "aa"};
    QTest::newRow("equal checksums")
        << QByteArray("<list><checksum>aa</checksum><checksum>aa</checksum></list>")
        << QStringList{"aa", "aa"};
    QTest::newRow("element name in another case")
        << QByteArray("<list><Checksum>aa</Checksum></list>") << QStringList{};
    // Checksum text keeps its blanks and its case, unlike task names, which come out in upper
    // case.
    QTest::newRow("text kept as sent")
        << QByteArray("<list><checksum> Ab </checksum></list>") << QStringList{" Ab "};
}

void MaintenanceTasksTest::reuploadList()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, checksums);
    m.service().setHandler("GET",
                           QStringLiteral("/opin/tasks/testuser/UPLOAD_CHECKSUMS/getInfo"),
                           [body](const RecordedRequest &) { return Reply::ok(body); });
    auto ended = m.run<Mftp::GetReuploadListTask>(&m.manager);
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->result(), strings(checksums));
}

void MaintenanceTasksTest::replyPastItsCap_data()
{
    QTest::addColumn<bool>("reupload");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // One entry is 53 bytes: 10 for the start tag, 32 digits and 11 for the end tag.
    const QByteArray checksum = "<checksum>0123456789abcdef0123456789abcdef</checksum>";
    // Blanks are valid between elements, so only the size is wrong here: 262144 of them plus 15
    // bytes of tags go 15 bytes past the cap.
    QTest::newRow("task list past its bytes")
        << false
        << "<tasks>" + QByteArray(int(Mftp::AccountRequest::RecordReplyBytes), ' ') + "</tasks>"
        << "the reply is larger than 262144 bytes";
    QTest::newRow("re-upload list past its bytes")
        << true
        << "<list>" + QByteArray(int(Mftp::GetReuploadListTask::ReplyBytes), ' ') + "</list>"
        << "the reply is larger than 8388608 bytes";
    // 100001 entries of 53 bytes and 13 bytes for the list tags make 5300066 bytes. That is below
    // the cap of 8388608, so the count is what stops this reply and not its size.
    QTest::newRow("re-upload list past its entries")
        << true
        << "<list>" + checksum.repeated(Mftp::GetReuploadListTask::MaxChecksums + 1) + "</list>"
        << "The re-upload list holds more than 100000 checksums";
}

// Every task's reply has a cap fitted to what it carries: past it the task
// ends with an error that names the cap, and hands on nothing.
void MaintenanceTasksTest::replyPastItsCap()
{
    QFETCH(bool, reupload);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    m.service().setHandler("GET", QStringLiteral("/opin/.*"), [body](const RecordedRequest &) {
        return Reply::ok(body);
    });
    const Outcome ended = runList(reupload);
    QCOMPARE(ended.finishedSignals, 1);
    // The type of the error is left open here; the text has to name the limit, and the full error
    // is printed if it does not.
    QVERIFY2(ended.error.message().contains(message), qPrintable(ended.error.toString()));
    QVERIFY(ended.emptyResult);
}

void MaintenanceTasksTest::failedRequestsLeaveTheResultEmpty_data()
{
    QTest::addColumn<bool>("reupload");
    QTest::newRow("tasks") << false;
    QTest::newRow("re-upload list") << true;
}

void MaintenanceTasksTest::failedRequestsLeaveTheResultEmpty()
{
    QFETCH(bool, reupload);
    m.service().maintenance().setTasks({"DEVICE_CHECK"});
    m.service().maintenance().setReuploadChecksums({"aa"});
    m.service().setHandler("GET", QStringLiteral("/opin/.*"), [](const RecordedRequest &) {
        Reply reply = Reply::error(500, 500, "Internal error");
        // The error body also carries elements both readers know. A task that read the body
        // without looking at the status would come back with an entry.
        reply.body.prepend("<clientTask>DEVICE_CHECK</clientTask><checksum>aa</checksum>");
        return reply;
    });
    const Outcome ended = runList(reupload);
    QCOMPARE(ended.finishedSignals, 1);
    QVERIFY(ended.error.type() != Error::NoError);
    QVERIFY(ended.emptyResult);
}

void MaintenanceTasksTest::noMaintenanceHost()
{
    // The server roots are shared by the whole process. They are put back right after the run and
    // before the first check, because a failed QCOMPARE leaves the function and the tests that
    // follow would then run without the "tasks" root.
    const Mftp::ServerRoots saved = Mftp::server_roots();
    Mftp::ServerRoots roots = saved;
    roots.remove(QStringLiteral("tasks"));
    Mftp::set_server_roots(roots);
    auto ended = m.run<Mftp::GetMaintananceTaskTask>(&m.manager);
    Mftp::set_server_roots(saved);
    // The failure is still reported through one finished signal, so a caller waiting for it does
    // not hang, and nothing was sent.
    QCOMPARE(ended.finishedSignals, 1);
    QCOMPARE(ended->requestError().type(), Error::UnkownError);
    QCOMPARE(m.service().requestCount(), 0);
}

QTEST_GUILESS_MAIN(MaintenanceTasksTest)
#include "tst_maintenancetasks.moc"
