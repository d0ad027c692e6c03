// The test service as one model of the service: what a client changes
// through its requests is what the next listing, file record and download
// answer, and every change reaches the other subscribed clients as the push
// event the client's own readers understand. The streamed listing lists the
// same tree, and the control channel changes it from outside, for the
// service's user only and never outside the tree.
#include "download/browse/mwfolder.h"
#include "mftp/mnote/mnotification.h"
#include "mftp/xml/file.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/modeliststreamreader.h"
#include "support/controlchannel.h"
#include "support/pushfeed.h"
#include "support/pushserver.h"
#include "support/testpaths.h"
#include "support/testservice.h"
#include "support/uploadstore.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QXmlStreamReader>

#include <csignal>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// User, device and folder, the three levels the tree's paths are made of here. init() makes it a
// folder of the tree before each test.
const QString Docs = QStringLiteral("/anna/laptop/Docs");

// Lower-case hex, the form in which the listings and the pushes are compared with it.
QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The live files (by path) and folders of a tree listing, read in one pass.
// (The client's listing reader reads the small trees above; on 100,000
// files under the sanitizers it takes half a minute.)
struct TreeListing
{
    // Keyed by full path, so that a file of the streamed listing can be looked up directly.
    QHash<QString, Mftp::ModeListStreamFile> files;
    std::set<QString> folders;
};

// Walks the XML once and keeps its place in a few variables: the stack of open folders, the file
// being read, and whether the reader is inside that file's current revision. A file is stored at
// its end tag, when its revision has been read. Malformed XML ends the loop early and leaves what
// was read so far, which the caller's counts then expose.
TreeListing readTreeListing(const QByteArray &xml)
{
    TreeListing listing;
    QXmlStreamReader reader(xml);
    QStringList open; // the folders around, innermost last
    QString folderName;
    bool folderDeleted = false;
    bool folderPathDue = false; // the next "path" names the new folder's parent
    Mftp::ModeListStreamFile file;
    bool fileDeleted = false;
    // Limits the fields taken below to the current revision; those of older revisions would
    // otherwise overwrite them.
    bool inCurrent = false;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringRef tag = reader.name();
        if (reader.isEndElement()) {
            // Undoes the append made at the folder's "path", so each folder has to carry one
            // before it ends.
            if (tag == QLatin1String("folder"))
                open.removeLast();
            else if (tag == QLatin1String("currentRevision"))
                inCurrent = false;
            else if (tag == QLatin1String("file") && !fileDeleted)
                listing.files.insert(file.path, file);
            continue;
        }
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (tag == QLatin1String("folder")) {
            folderName = attributes.value(QLatin1String("name")).toString();
            folderDeleted = attributes.hasAttribute(QLatin1String("deleted"));
            folderPathDue = true;
        } else if (tag == QLatin1String("path") && folderPathDue) {
            folderPathDue = false;
            // A folder named "Old" whose path is "/anna/laptop/Docs" becomes
            // "/anna/laptop/Docs/Old". readElementText() also consumes the end tag, so the loop
            // does not see it.
            open.append(reader.readElementText() + QLatin1Char('/') + folderName);
            // A deleted folder is left out of the result but still goes on the stack; without it
            // the end tag would remove its parent, and the files inside would get wrong paths.
            if (!folderDeleted)
                listing.folders.insert(open.last());
        } else if (tag == QLatin1String("file")) {
            file = Mftp::ModeListStreamFile();
            // value() gives an empty string when no folder is open, where last() would not be
            // allowed.
            file.path = open.value(open.size() - 1) + QLatin1Char('/')
                        + attributes.value(QLatin1String("name")).toString();
            fileDeleted = attributes.hasAttribute(QLatin1String("deleted"));
        } else if (tag == QLatin1String("currentRevision")) {
            inCurrent = true;
        } else if (inCurrent) {
            // Reads each child of the current revision as plain text, the ones not used below
            // included. A child with elements of its own would be an error for the reader and end
            // the loop.
            const QString text = reader.readElementText();
            // "yyyy-MM-dd-'T'HH:mm:ss'Z'", UTC.
            const auto seconds = [&text] {
                const auto at = [&text](int from, int count) {
                    return text.midRef(from, count).toInt();
                };
                // In "1970-01-02-T00:01:05Z" the year starts at 0, the month at 5, the day at 8,
                // the hour at 12, the minute at 15 and the second at 18. That gives 1 day, 1
                // minute and 5 seconds, or 86465.
                const QDate date(at(0, 4), at(5, 2), at(8, 2));
                return QDate(1970, 1, 1).daysTo(date) * 86400 + at(12, 2) * 3600 + at(15, 2) * 60
                       + at(18, 2);
            };
            if (tag == QLatin1String("number"))
                file.cr = text.toInt();
            else if (tag == QLatin1String("size"))
                file.size = text.toLongLong();
            else if (tag == QLatin1String("md5"))
                file.md5 = text;
            else if (tag == QLatin1String("created"))
                file.created = seconds();
            else if (tag == QLatin1String("modified"))
                file.modified = seconds();
        }
    }
    return listing;
}

// The Browse view's reading of a listing reply.
MWFolder browsed(const QByteArray &xml)
{
    // A reply that cannot be read shows in the folder's `error`, so callers check that before they
    // trust an empty list.
    MWFolder folder;
    folder.readXml(xml);
    return folder;
}

// Keeps the order of the listing, so a comparison with a list of names checks the order too.
QStringList namesOf(const QList<MWFolderEntry> &entries)
{
    QStringList names;
    for (const MWFolderEntry &entry : entries)
        names << entry.name;
    return names;
}

QStringList namesOf(const QList<MWFile> &files)
{
    QStringList names;
    for (const MWFile &file : files)
        names << file.name;
    return names;
}

// A subscribed push client: what it received since the last clear.
struct PushClient
{
    // The handler that subscribe() connects holds a reference to the whole struct, so a PushClient
    // must stay where it is while its socket is in use.
    QWebSocket socket;
    QStringList received;
};

} // namespace

// One service, one push server and two subscribed clients serve all tests; init() brings the tree,
// the uploads and the feed back to the same start before each test and each data row. Requests
// made through request() come from the device "laptop", so m_laptop stands for the client that
// acts and m_phone for one that only watches.
class ServiceModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void changes_data();
    void changes();
    void stateFileLeavesOutALineCutShort();
    void newestIdIsTheLastPushSent();
    void heldPushesCanBeDroppedOrSent();
    void streamedListingEqualsTheTreeListing();
    void streamedListingBreaks_data();
    void streamedListingBreaks();
    void controlIsTheUsersOnly();
    void controlRefusesPathsOutsideTheTree_data();
    void controlRefusesPathsOutsideTheTree();
    void controlActsAsAnotherDevice();
    void syncUploadsEnterTheSyncArea();
    void backupIsBrowsedWhereItIsStored();
    void accountIsNamedInAnyLetterCase_data();
    void accountIsNamedInAnyLetterCase();
    void standaloneServiceTakesCommands();
    void standaloneServiceKeepsItsStateAcrossAKill();

private:
    // Addresses the shared service; the tests of the standalone program build their requests
    // themselves, because they need another port and another authority.
    QNetworkRequest request(const QString &pathAndQuery) const;
    // Waits for the reply and schedules its deletion, so the caller has to read what it needs
    // before it waits for anything else.
    QNetworkReply *finished(QNetworkReply *reply);
    QByteArray get(const QString &pathAndQuery, int *status = nullptr);
    int post(const QString &pathAndQuery, const QByteArray &body = {});
    // Allocates and uploads content to path as the device "laptop".
    bool upload(const QString &path, const QByteArray &content);
    bool subscribe(PushClient &client);
    // Both listing helpers parse with the client's own readers, so a listing those cannot read
    // fails the test. listStream() returns null when its reader refuses the data.
    std::shared_ptr<Mftp::ModeListResult> list(const QString &folder);
    std::shared_ptr<Mftp::ModeListStreamResult> listStream(const QString &folder);

    TestService m_service;
    UploadStore m_uploads;
    PushServer m_push;
    // Built from m_push, which therefore has to be declared before it.
    PushFeed m_feed{m_push};
    PushClient m_laptop;
    PushClient m_phone;
    QNetworkAccessManager m_manager;
    QTemporaryDir m_stateDir;
};

void ServiceModelTest::initTestCase()
{
    // The tree keeps its state as the standalone service does; each change
    // reads back from the file (changes).
    QString error;
    // Set before the service starts and before the first change, so that all changes of the tests
    // reach the file.
    QVERIFY2(m_service.tree().setStateFile(m_stateDir.filePath(QStringLiteral("tree.json")),
                                           &error),
             qPrintable(error));
    QVERIFY(m_service.start());
    m_uploads.install(m_service);
    QVERIFY(m_push.start());
    // From here on a change to the tree becomes a push. The clients subscribe afterwards, and each
    // subscription has to be confirmed before the first test runs.
    m_feed.attach(m_service.tree());
    QVERIFY(subscribe(m_laptop));
    QVERIFY(subscribe(m_phone));
}

void ServiceModelTest::init()
{
    // Takes away what the last test left, also when it failed half-way: its files, its uploads, a
    // break set for the streamed listing and a feed still on hold.
    m_service.tree().clear();
    m_uploads.clear();
    m_service.tree().setListStreamBreak({});
    // Must come before the file stored below: on a held feed its push would not reach the clients,
    // and the waits after it would run out.
    m_feed.release();
    m_service.tree().addMountpoint(Docs);
    // One file with one revision in one folder, put there by another device.
    const int sent = m_feed.sent().size();
    // Stored for the device "tablet", which is neither of the two subscribed clients. The content
    // "bee" and revision 1 are what the rows of changes() start from.
    QVERIFY(m_service.tree().storeContent(Docs + QStringLiteral("/Old/b.txt"),
                                          "bee",
                                          1500000000,
                                          {QStringLiteral("anna"), QStringLiteral("tablet")}));
    // Waits for the push of this very file, counted from the number sent before it.
    QTRY_COMPARE(m_feed.sent().size(), sent + 1);
    const QString last = m_feed.sent().last();
    // Both clients must have it before their lists are cleared. If one were slower, the push would
    // arrive later and be counted as the test's own.
    QTRY_VERIFY(m_phone.received.contains(last) && m_laptop.received.contains(last));
    m_laptop.received.clear();
    m_phone.received.clear();
}

bool ServiceModelTest::subscribe(PushClient &client)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({m_push.authority().toQt()});
    client.socket.setSslConfiguration(tls);
    // Keeps events only, so the answer to SUBSCRIBE does not count among the pushes a test
    // expects.
    connect(&client.socket, &QWebSocket::textMessageReceived, this, [&client](const QString &text) {
        if (text.contains(QLatin1String("\"EVENT\"")))
            client.received.append(text);
    });
    // The spy is in place before open(), so the signal cannot come unseen.
    QSignalSpy connected(&client.socket, &QWebSocket::connected);
    client.socket.open(QUrl(m_push.address() + QStringLiteral("/ws/anna/t")));
    if (!connected.wait(20000))
        return false;
    // A second spy, created after the connection stands, catches the reply to the message sent
    // next. Returning only then means that the subscription is known to the server before the
    // caller changes anything.
    QSignalSpy answered(&client.socket, &QWebSocket::textMessageReceived);
    client.socket.sendTextMessage(QStringLiteral("{\"SUBSCRIBE\":{\"PATH\":\"ALL\"}}"));
    return answered.wait(20000);
}

QNetworkRequest ServiceModelTest::request(const QString &pathAndQuery) const
{
    QNetworkRequest request(m_service.url(pathAndQuery));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({m_service.authorityCertificate()});
    request.setSslConfiguration(tls);
    // Names the acting device; changes() finds the same name as the origin of the push.
    request.setRawHeader("X-Mfs-DeviceName-Base64", QByteArray("laptop").toBase64());
    return request;
}

QNetworkReply *ServiceModelTest::finished(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        // A reply that takes longer than a minute is returned unfinished. Nothing is reported
        // here; the caller's comparison of status or body fails instead.
        spy.wait(60000);
    }
    reply->deleteLater();
    return reply;
}

QByteArray ServiceModelTest::get(const QString &pathAndQuery, int *status)
{
    QNetworkReply *reply = finished(m_manager.get(request(pathAndQuery)));
    // Taken before the body, and only for callers that ask. The body is returned whatever the
    // status, so a test that expects a refusal has to pass `status`.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

int ServiceModelTest::post(const QString &pathAndQuery, const QByteArray &body)
{
    QNetworkRequest post = request(pathAndQuery);
    // Qt wants a content type for a POST; the bodies sent through here are forms or the bare
    // "true" of the file actions.
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    return finished(m_manager.post(post, body))
        ->attribute(QNetworkRequest::HttpStatusCodeAttribute)
        .toInt();
}

bool ServiceModelTest::upload(const QString &path, const QByteArray &content)
{
    // The headers common to both steps of an upload. Only the content type differs: JSON for the
    // allocation and raw bytes for the content.
    const auto common = [this](const QString &target, const QByteArray &type) {
        QNetworkRequest request = this->request(target);
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("X-ID", "100000000001");
        request.setRawHeader("Authorization", "Bearer t");
        request.setRawHeader("User-Agent", "Desktop_Test 1.0");
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        return request;
    };
    // Announces the MD5 and the size before any byte is sent, which lets the service recognise
    // content it already has.
    const QJsonObject allocation{{QStringLiteral("path"), path},
                                 {QStringLiteral("md5"), md5Of(content)},
                                 {QStringLiteral("bytes"), content.size()},
                                 {QStringLiteral("created"), "2024-05-01T12:00:00+00:00"},
                                 {QStringLiteral("modified"), "2024-05-02T12:00:00+00:00"}};
    QNetworkReply *allocated =
        finished(m_manager.post(common(QStringLiteral("/files/v1/allocate"), "application/json"),
                                QJsonDocument(allocation).toJson()));
    const QString url =
        QJsonDocument::fromJson(allocated->readAll()).object().value("upload_url").toString();
    // No address means nothing to upload. That covers a refused allocation as well as content
    // already known at that path, and syncUploadsEnterTheSyncArea() expects false for the second.
    if (url.isEmpty())
        return false;
    // Only the path of the given address is used; common() puts it on the test service's own
    // address with the right certificate settings.
    QNetworkReply *uploaded =
        finished(m_manager.post(common(QUrl(url).path(), "application/octet-stream"), content));
    return uploaded->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

std::shared_ptr<Mftp::ModeListResult> ServiceModelTest::list(const QString &folder)
{
    Mftp::ModeListReader reader;
    // The result of feed() is not looked at, so a broken listing shows up as missing files or
    // folders in the caller's checks.
    reader.feed(get(QStringLiteral("/mfs") + folder + QStringLiteral("?mode=list")));
    return reader.result();
}

std::shared_ptr<Mftp::ModeListStreamResult> ServiceModelTest::listStream(const QString &folder)
{
    Mftp::ModeListStreamReader reader;
    // A null result stands for data the reader refused, which the callers check before they use
    // it.
    if (!reader.feed(get(QStringLiteral("/mfs") + folder + QStringLiteral("?mode=liststream"))))
        return {};
    return reader.result();
}

void ServiceModelTest::changes_data()
{
    // "upload <path>" and "share <path>" are carried out by helpers in changes(); any other action
    // is the address of a POST. An empty file, gone, folder or earlier value means that there is
    // nothing of that kind to check.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("type"); // the push's "ST"
    QTest::addColumn<QString>("from"); // and its FROM and TO
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("file");       // a live file the listing then holds
    QTest::addColumn<QString>("gone");       // a file it no longer holds alive
    QTest::addColumn<QString>("folder");     // a live folder it holds
    QTest::addColumn<QByteArray>("content"); // the file's bytes to download
    QTest::addColumn<int>("revision");       // its current revision
    QTest::addColumn<QByteArray>("earlier"); // the bytes of revision 1 when it is older

    const QString old = Docs + QStringLiteral("/Old");
    const QString b = old + QStringLiteral("/b.txt");
    QTest::newRow("upload new") << "upload " + Docs + "/new.txt"
                                << "NEW_UPLOAD" << Docs + "/new.txt" << QString()
                                << Docs + "/new.txt" << QString() << old << QByteArray("fresh") << 1
                                << QByteArray();
    // b.txt exists from init() with the content "bee", so this upload makes revision 2, and
    // revision 1 must still be there to download.
    QTest::newRow("upload new content")
        << "upload " + b << "NEW_UPLOAD" << b << QString() << b << QString() << old
        << QByteArray("bumblebee") << 2 << QByteArray("bee");
    // The existing file is checked along with the new folder, to show that making a folder leaves
    // it alone.
    QTest::newRow("mkDir") << "/mfs" + Docs + "/Made?mkDir=true"
                           << "CREATE_DIR" << Docs + "/Made" << QString() << b << QString()
                           << Docs + "/Made" << QByteArray("bee") << 1 << QByteArray();
    QTest::newRow("mv") << "/mfs" + b + "?mv=" + Docs + "/c.txt"
                        << "MOVE_FILE" << b << Docs + "/c.txt" << Docs + "/c.txt" << b << old
                        << QByteArray("bee") << 1 << QByteArray();
    // The file is never named in the request but must move with its folder and keep its revision.
    QTest::newRow("mvDir") << "/mfs" + old + "?mvDir=" + Docs + "/New"
                           << "MOVE_DIR" << old << Docs + "/New" << Docs + "/New/b.txt" << b
                           << Docs + "/New" << QByteArray("bee") << 1 << QByteArray();
    QTest::newRow("delete") << "/mfs" + b + "?dl=true"
                            << "DELETE" << b << QString() << QString() << b << old << QByteArray()
                            << 0 << QByteArray();
    // Deleting the folder takes b.txt with it, yet exactly one push is expected, the one for the
    // folder.
    QTest::newRow("delete folder") << "/mfs" + old + "?dlDir=true"
                                   << "DELETE_DIR" << old << QString() << QString() << b
                                   << QString() << QByteArray() << 0 << QByteArray();
    QTest::newRow("share") << "share " + old << "INIT_SHARE_FOLDER" << old << QString() << b
                           << QString() << old << QByteArray("bee") << 1 << QByteArray();
}

void ServiceModelTest::changes()
{
    QFETCH(QString, action);
    QFETCH(QString, type);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, file);
    QFETCH(QString, gone);
    QFETCH(QString, folder);
    QFETCH(QByteArray, content);
    QFETCH(int, revision);
    QFETCH(QByteArray, earlier);

    if (action.startsWith(QLatin1String("upload "))) {
        // Drops the 7 characters of "upload "; the share case below drops the 6 of "share ".
        QVERIFY(upload(action.mid(7), content));
    } else if (action.startsWith(QLatin1String("share "))) {
        // The share actions need the token given out last.
        QVERIFY(get(QStringLiteral("/rest/token/anna/createToken")).contains("share-"));
        // The token is read from the tree instead of being cut out of the reply, which was only
        // checked to hold one. Slashes in the path stay unencoded.
        QCOMPARE(post(QStringLiteral("/rest/webrest/anna/action/initFolderShare?authToken=")
                          + m_service.tree().shareToken(),
                      "path=" + QUrl::toPercentEncoding(action.mid(6), "/")),
                 200);
        // The new share has to appear in the list of shares as well, not just in the status of the
        // action.
        QVERIFY(get(QStringLiteral("/rest/webrest/anna/action/listFolderShares"))
                    .contains(action.mid(6).toUtf8()));
    } else {
        // Folder creation, moves and deletions all take this way; what they do is in the query of
        // the address.
        QCOMPARE(post(action, "true"), 200);
    }

    // The listing.
    const auto listing = list(Docs);
    // Deleted files are kept in this map, since the checks below look at their flag, while deleted
    // folders are left out of the set that follows.
    QHash<QString, Mftp::File> files;
    for (const Mftp::File &listed : listing->files)
        files.insert(listed.abspath, listed);
    QSet<QString> folders;
    for (const Mftp::ModeListFolder &listed : listing->folders) {
        if (!listed.deleted)
            folders.insert(listed.path);
    }
    if (!file.isEmpty()) {
        QVERIFY2(files.contains(file) && !files.value(file).deleted, qPrintable(file));
        // The expected hash is computed from the row's content, so the listing is checked against
        // the bytes and not against what the service says elsewhere.
        QCOMPARE(files.value(file).currentRevision().md5, md5Of(content));
        QCOMPARE(files.value(file).currentRevision().size, qint64(content.size()));
        QCOMPARE(files.value(file).currentRevision().number, revision);
    }
    // A file that is gone may be missing from the listing or be listed as deleted; both are right.
    if (!gone.isEmpty())
        QVERIFY2(!files.contains(gone) || files.value(gone).deleted, qPrintable(gone));
    if (!folder.isEmpty())
        QVERIFY2(folders.contains(folder), qPrintable(folder));

    // The file record and the download, whole and in part.
    if (!file.isEmpty()) {
        // Moves the reader to the "file" start tag, where the constructor of the record takes
        // over. If there is none, the loop stops at the end and the comparison of the path fails.
        QXmlStreamReader reader(get(QStringLiteral("/mfs") + file));
        while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == "file"))
            reader.readNext();
        const Mftp::File record(reader);
        QCOMPARE(record.abspath, file);
        QCOMPARE(record.currentRevision().number, revision);
        QCOMPARE(record.currentRevision().md5, md5Of(content));
        // One record for each revision: a new upload adds to the history instead of replacing it,
        // and a move does not add to it.
        QCOMPARE(record.revisions.size(), revision);
        QCOMPARE(get(QStringLiteral("/mfs") + file + QStringLiteral("?mode=bin")), content);
        QNetworkRequest part = request(QStringLiteral("/mfs") + file + QStringLiteral("?mode=bin"));
        // Everything from the second byte on, so "bee" has to come back as "ee".
        part.setRawHeader("Range", "bytes=1-");
        QCOMPARE(finished(m_manager.get(part))->readAll(), content.mid(1));
        // Set in the row "upload new content" alone, the one row with a revision before the
        // current one.
        if (!earlier.isEmpty()) {
            QCOMPARE(record.revisions.at(1).md5, md5Of(earlier));
            QCOMPARE(get(QStringLiteral("/mfs") + file + QStringLiteral("?mode=bin&revision=1")),
                     earlier);
        }
    }

    // The push, to the client that acted and to the other one alike.
    QTRY_COMPARE(m_phone.received.size(), 1);
    // Compares the whole list of texts, so the client that acted gets neither more nor less than
    // the other, and the same event to the letter.
    QTRY_COMPARE(m_laptop.received, m_phone.received);
    const MNote::MNotification push(m_phone.received.first().toUtf8());
    QVERIFY2(push.isValid(), qPrintable(push.invalidReason()));
    QCOMPARE(push.subtypeText(), type);
    QCOMPARE(push.from(), from);
    QCOMPARE(push.userField(), QStringLiteral("anna"));
    QCOMPARE(push.agent(), QStringLiteral("anna"));
    // A time-based identifier, which newestIdIsTheLastPushSent() needs in order to compare two
    // pushes by age.
    QCOMPARE(push.uuid().version(), QUuid::Time);
    // File and folder changes arrive as PATH events with a target and a device. The share row
    // gives a META event instead, which names the owner and the share.
    if (push.kind() == MNote::PATH) {
        QCOMPARE(push.to(), to);
        QCOMPARE(push.origin().device(), QStringLiteral("laptop"));
    } else {
        QCOMPARE(push.kind(), int(MNote::META));
        QCOMPARE(push.metaFields().value(QStringLiteral("owner")), QStringLiteral("anna"));
        QVERIFY(!push.metaFields().value(QStringLiteral("SHAREID")).isEmpty());
    }
    // Only pushes about a file's content carry hash, size and revision; they must agree with what
    // the listing and the download gave.
    if (push.isFileChange()) {
        QCOMPARE(push.md5(), md5Of(content));
        QCOMPARE(push.size(), qint64(content.size()));
        QCOMPARE(push.revision(), revision);
    }

    // What the state file keeps (the tree written whole by the clear, then
    // a line for each change) reads back as the tree is.
    QTemporaryDir copies;
    // Works on a copy because reading a state file also writes it anew, and the original belongs
    // to the running service.
    const QString copy = copies.filePath(QStringLiteral("tree.json"));
    QVERIFY(QFile::copy(m_stateDir.filePath(QStringLiteral("tree.json")), copy));
    RemoteTree reread;
    QString error;
    QVERIFY2(reread.setStateFile(copy, &error), qPrintable(error));
    // Compares the live entries as a whole first; the loop below then looks at single paths, also
    // deleted ones, which this comparison does not cover.
    QCOMPARE(reread.liveEntries(Docs), m_service.tree().liveEntries(Docs));
    // Some of these are empty in some rows. That does no harm: the two trees are only compared
    // with each other, and where neither has the file, both records keep their equal defaults.
    for (const QString &path : {file, gone, from, to, folder}) {
        RemoteTree::File kept;
        RemoteTree::File live;
        QCOMPARE(reread.hasFile(path, &kept), m_service.tree().hasFile(path, &live));
        QCOMPARE(kept.deleted, live.deleted);
        QCOMPARE(kept.revision, live.revision);
        QCOMPARE(kept.earlier.size(), live.earlier.size());
        bool keptDeleted = false;
        bool liveDeleted = false;
        QCOMPARE(reread.hasFolder(path, &keptDeleted),
                 m_service.tree().hasFolder(path, &liveDeleted));
        QCOMPARE(keptDeleted, liveDeleted);
    }
    // Only the share row makes a share; for the other rows this says that both trees agree on
    // there being none.
    QCOMPARE(reread.hasShare(QStringLiteral("s-1")),
             m_service.tree().hasShare(QStringLiteral("s-1")));
}

// A SIGKILL in the middle of a line's write leaves it cut short at the end
// of the file: that change was never answered, and the rest reads. A line
// that does not read anywhere else is no state to go on with.
void ServiceModelTest::stateFileLeavesOutALineCutShort()
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("tree.json"));
    {
        // The inner block ends the tree's life before the file is opened again below, so nothing
        // else is writing to it then.
        RemoteTree tree;
        QString error;
        QVERIFY(tree.setStateFile(state, &error));
        tree.setContentDir(dir.filePath(QStringLiteral("contents")));
        tree.addMountpoint(Docs);
        QVERIFY(tree.storeContent(Docs + QStringLiteral("/a.txt"), "a", 1500000000, {}));
        QVERIFY(tree.storeContent(Docs + QStringLiteral("/b.txt"), "b", 1500000000, {}));
    }
    QFile file(state);
    QVERIFY(file.open(QIODevice::Append));
    // Stops inside a path and without a line end, as a write broken off would. The text would have
    // added c.txt, which must not show up afterwards.
    file.write("{\"devices\":{},\"entries\":[{\"path\":\"/anna/laptop/Docs/c.t");
    file.close();
    RemoteTree cut;
    QString error;
    QVERIFY2(cut.setStateFile(state, &error), qPrintable(error));
    // Exactly the two stored files. The parentheses keep the macro from taking the comma inside
    // the braces for its own.
    QCOMPARE(cut.liveEntries(Docs).keys(), (QList<QString>{"a.txt", "b.txt"}));

    // Read back, the state was written whole again: a broken line in the
    // middle is refused.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The broken line gets a line end and has good state after it, so it cannot pass for a write
    // cut short at the end of the file.
    bytes.prepend("{\"broken\n");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    RemoteTree broken;
    // The same file was readable before the line was added, so the refusal is due to that line.
    QVERIFY(!broken.setStateFile(state, &error));
}

void ServiceModelTest::newestIdIsTheLastPushSent()
{
    QCOMPARE(post(QStringLiteral("/mfs") + Docs + QStringLiteral("/A?mkDir=true")), 200);
    QCOMPARE(post(QStringLiteral("/mfs") + Docs + QStringLiteral("/B?mkDir=true")), 200);
    // Both pushes must be in before they are read by position below.
    QTRY_COMPARE(m_phone.received.size(), 2);
    const MNote::MNotification first(m_phone.received.at(0).toUtf8());
    const MNote::MNotification second(m_phone.received.at(1).toUtf8());
    QCOMPARE(first.from(), Docs + QStringLiteral("/A"));
    // Time-based and growing, and the subscription's newest is the last one.
    QVERIFY(first.uuid() < second.uuid());
    PushClient late;
    // A spy of the test's own, because subscribe() keeps its spies to itself and its handler drops
    // messages that are not events. The first text this client receives is the answer to its
    // subscription.
    QSignalSpy answers(&late.socket, &QWebSocket::textMessageReceived);
    QVERIFY(subscribe(late));
    const MNote::subscription answer(answers.first().first().toString().toUtf8());
    // A client that joins late learns the identifier of the newest push here, although it was not
    // connected when that was sent.
    QCOMPARE(answer.last_uuid(), second.uuid());
}

void ServiceModelTest::heldPushesCanBeDroppedOrSent()
{
    m_feed.hold();
    for (const char *name : {"/One", "/Two", "/Three"})
        QCOMPARE(post(QStringLiteral("/mfs") + Docs + QLatin1String(name) + "?mkDir=true"), 200);
    // The changes themselves succeed while the feed is on hold; only their pushes wait. The
    // phone's empty list on the next line confirms it.
    QTRY_COMPARE(m_feed.heldCount(), 3);
    QCOMPARE(m_phone.received.size(), 0);
    // Leaves two of the three, as after a lost message. The last to arrive must still be "/Three",
    // so the order is kept.
    QVERIFY(m_feed.dropHeld(1));
    m_feed.release();
    QTRY_COMPARE(m_phone.received.size(), 2);
    QCOMPARE(MNote::MNotification(m_phone.received.at(1).toUtf8()).from(),
             Docs + QStringLiteral("/Three"));
    // One of the test's own.
    m_feed.sendRaw(QStringLiteral("{\"EVENT\":{\"T\":\"PHOTOS\"}}"));
    // The text passes the filter in subscribe() because it contains "EVENT", and it must arrive
    // unchanged.
    QTRY_COMPARE(m_phone.received.size(), 3);
    QCOMPARE(m_phone.received.last(), QStringLiteral("{\"EVENT\":{\"T\":\"PHOTOS\"}}"));
}

void ServiceModelTest::streamedListingEqualsTheTreeListing()
{
    // 100,000 files in 100 folders, and an empty folder; the files of a
    // deleted folder and a deleted file are in neither listing as alive.
    RemoteTree &tree = m_service.tree();
    // Discards the file that init() stored, so that the counts below are exact.
    tree.clear();
    tree.addMountpoint(Docs);
    tree.addFolder(Docs + QStringLiteral("/Empty"));
    tree.addFolder(Docs + QStringLiteral("/Gone"), true);
    tree.addFile(Docs + QStringLiteral("/Gone/x.txt"), {"ab", 2, true, true});
    for (int i = 0; i < 100000; ++i) {
        // Size, revision and times all vary with i, so values that slip from one file to another
        // are noticed. For i = 205 the file is "/F5/file 205.txt" with size 1205 and revision 2.
        RemoteTree::File file{md5Of(QByteArray::number(i)).toLatin1(), 1000 + i};
        file.revision = 1 + i % 3;
        file.created = 1500000000 + i;
        file.modified = 1600000000 + i;
        tree.addFile(Docs + QStringLiteral("/F%1/file %2.txt").arg(i % 100).arg(i), file);
        // Each of the 100 folders is added once, on the first round through them.
        if (i < 100)
            tree.addFolder(Docs + QStringLiteral("/F%1").arg(i));
    }

    const TreeListing listed =
        readTreeListing(get(QStringLiteral("/mfs") + Docs + QStringLiteral("?mode=list")));
    const auto streamed = listStream(Docs);
    QVERIFY(streamed);
    // The number the stream announces counts live files only; the deleted x.txt is not in it. The
    // next line checks that as many really came.
    QCOMPARE(streamed->expectedFiles, 100000);
    QCOMPARE(streamed->fileCount, streamed->expectedFiles);
    QCOMPARE(streamed->folderCount, streamed->expectedFolders);

    // With equal counts, looking up the streamed files among the listed ones is enough to find a
    // difference, as long as no path is streamed twice.
    QCOMPARE(int(streamed->files.size()), listed.files.size());
    for (const Mftp::ModeListStreamFile &file : streamed->files) {
        const auto same = listed.files.constFind(file.path);
        QVERIFY2(same != listed.files.cend(), qPrintable(file.path));
        QCOMPARE(file.md5, same->md5);
        QCOMPARE(file.size, same->size);
        QCOMPARE(file.cr, same->cr);
        QCOMPARE(file.created, same->created);
        QCOMPARE(file.modified, same->modified);
    }
    QCOMPARE(streamed->folders, listed.folders);
    // 1 + 1 + 100; the deleted folder "Gone" is not among them.
    QCOMPARE(int(listed.folders.size()), 102); // Docs, Empty and the hundred
}

void ServiceModelTest::streamedListingBreaks_data()
{
    QTest::addColumn<int>("kind");
    // The kinds go through the table as int and are turned back into the enum when the break is
    // set.
    QTest::newRow("whole") << int(BodyBreak::Kind::None);
    QTest::newRow("split inside a tag") << int(BodyBreak::Kind::Split);
    QTest::newRow("stall, then on") << int(BodyBreak::Kind::Stall);
    QTest::newRow("cut mid-stream") << int(BodyBreak::Kind::Cut);
}

// Sends the same listing four ways and feeds the pieces to the client's reader as they arrive.
// Whole, split and stalled must end in the same result as reading it in one go; the cut one must
// end as incomplete.
void ServiceModelTest::streamedListingBreaks()
{
    QFETCH(int, kind);
    for (int i = 0; i < 2000; ++i)
        m_service.tree().addFile(Docs + QStringLiteral("/Old/f%1").arg(i), {"00ff", i});
    const QString path = QStringLiteral("/mfs") + Docs + QStringLiteral("?mode=liststream");
    // Fetched before the break is set, so it is the undisturbed answer to compare with and to
    // measure the position in.
    const QByteArray whole = get(path);
    // Inside the "filename" tag of a file half-way through.
    const qint64 at = whole.indexOf("<filename>", whole.size() / 2) + 4;
    m_service.tree().setListStreamBreak({BodyBreak::Kind(kind), at});

    QNetworkReply *reply = m_manager.get(request(path));
    Mftp::ModeListStreamReader reader;
    QList<qint64> ends; // where each piece the client read ended
    qint64 received = 0;
    // Notes the running total after each read, which tells later where the pieces were divided,
    // and gives the reader exactly those pieces.
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        const QByteArray piece = reply->readAll();
        received += piece.size();
        ends.append(received);
        reader.feed(piece);
    });
    if (kind == int(BodyBreak::Kind::Stall)) {
        // The service has sent the first part and is holding back the rest, so the reply must
        // still be open. Without the release below it would stay so and finished() would run into
        // its limit.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.activeStalls(), 1, 20000);
        QVERIFY(!reply->isFinished());
        m_service.releaseStalls();
    }
    finished(reply);
    if (kind == int(BodyBreak::Kind::Cut)) {
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // All bytes up to the cut have arrived and none after it.
        QCOMPARE(received, at);
        QVERIFY(reader.error().type() == Error::NoError); // incomplete, not wrong
        // Fewer files than announced is what tells a client that the listing is incomplete. An
        // announced number of 0 is allowed for, as a cut listing need not have given one.
        QVERIFY(reader.result()->fileCount < reader.result()->expectedFiles
                || reader.result()->expectedFiles == 0);
        return;
    }
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Without this check the row could pass although the pieces were divided elsewhere and no tag
    // was ever split.
    if (kind == int(BodyBreak::Kind::Split))
        QVERIFY2(ends.contains(at),
                 qPrintable(QStringLiteral("no piece ended at %1 inside the tag: %2")
                                .arg(at)
                                .arg(QString::number(ends.size()))));
    // A fresh reader, given all bytes at once, provides the result that the piecemeal one has to
    // match.
    Mftp::ModeListStreamReader once;
    QVERIFY(once.feed(whole));
    QCOMPARE(reader.result()->fileCount, once.result()->fileCount);
    QCOMPARE(reader.result()->fileCount, reader.result()->expectedFiles);
    QCOMPARE(reader.result()->folders, once.result()->folders);
}

void ServiceModelTest::controlIsTheUsersOnly()
{
    QTemporaryDir dir;
    ControlChannel control(m_service, &m_feed);
    QString error;
    const QString path = dir.filePath(QStringLiteral("control.sock"));
    QVERIFY2(control.listen(path, &error), qPrintable(error));
    struct stat info
    {};
    // lstat() looks at the path itself, so a link to a socket would not pass as one.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    // The mask includes the set-user, set-group and sticky bits, so these must be off too.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));

    // Another user cannot connect, root's powers dropped or not.
    if (::geteuid() == 0) {
        // Prepared before the fork, so that the child needs little more than plain system calls.
        const QByteArray encoded = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            // The group first: once the user is changed, the process may no longer change its
            // group. Exit code 2 tells a failure here from 1, which means that the connection was
            // not refused as expected.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ::strncpy(address.sun_path, encoded.constData(), sizeof address.sun_path - 1);
            // Only EACCES counts as the refusal. Another error, such as a missing socket, would
            // say nothing about permissions.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool refused =
                ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                && errno == EACCES;
            ::_exit(refused ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code, so a normal end is checked before the code
        // is read.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // Something else at the path is never replaced.
    QTemporaryDir other;
    const QString plain = other.filePath(QStringLiteral("control.sock"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ControlChannel second(m_service, &m_feed);
    // listen() has to fail and leave the file standing, which the next line checks.
    QVERIFY(!second.listen(plain, &error));
    QVERIFY(QFileInfo(plain).isFile());
}

void ServiceModelTest::controlRefusesPathsOutsideTheTree_data()
{
    QTest::addColumn<QStringList>("words");
    // A zero character in the middle of the text, where C functions would see the end of the path.
    const QString nul = Docs + QStringLiteral("/a") + QChar(0) + QStringLiteral("b");
    // Docs is three levels deep, so three steps up lead to the root and the path would come out as
    // "/etc/x".
    QTest::newRow("climbs out") << QStringList{"put", Docs + "/../../../etc/x", "x"};
    QTest::newRow("dot dot at the end") << QStringList{"mkdir", Docs + "/.."};
    QTest::newRow("relative") << QStringList{"put", "anna/laptop/Docs/x", "x"};
    QTest::newRow("dot") << QStringList{"rm", Docs + "/./Old"};
    QTest::newRow("empty section") << QStringList{"mkdir", "/anna//etc"};
    QTest::newRow("NUL") << QStringList{"put", nul, "x"};
    QTest::newRow("control character") << QStringList{"mkdir", Docs + "/a\nb"};
    // The source is a good path, so the refusal shows that the target of a move is checked as
    // well.
    QTest::newRow("move target climbs out") << QStringList{"mv", Docs + "/Old", "/anna/../x/y"};
    // Well formed, but only two levels deep and so not inside any folder of the tree.
    QTest::newRow("above the folders") << QStringList{"put", "/anna/x", "x"};
}

void ServiceModelTest::controlRefusesPathsOutsideTheTree()
{
    QFETCH(QStringList, words);
    const int sent = m_feed.sent().size();
    ControlChannel control(m_service, &m_feed);
    // Calls run() directly, without a socket, since the rows are about the words and not about how
    // they get there.
    const ControlChannel::Answer answer = control.run(words, QStringLiteral("other"));
    QVERIFY(!answer.ok);
    QVERIFY2(answer.text.contains(QLatin1String("not a path inside the tree")),
             qPrintable(answer.text));
    // An answer that quotes the refused path must not carry the zero character along.
    QVERIFY(!answer.text.contains(QChar(0)));
    QVERIFY(m_service.tree().hasFolder(Docs + QStringLiteral("/Old")));
    // Gives a push that should not exist some time to be sent before the count is compared.
    QTest::qWait(50);
    QCOMPARE(m_feed.sent().size(), sent);
}

void ServiceModelTest::controlActsAsAnotherDevice()
{
    QTemporaryDir dir;
    ControlChannel control(m_service, &m_feed);
    QString error;
    QVERIFY2(control.listen(dir.filePath(QStringLiteral("control.sock")), &error),
             qPrintable(error));
    // The client blocks: it runs on a thread of its own while this one serves.
    const auto send = [&](const QStringList &words) {
        // Called on this thread, send() would wait for an answer that only this thread's event
        // loop can give.
        auto answer = std::async(std::launch::async, [&] {
            return ControlChannel::send(control.socketPath(), words, QStringLiteral("desktop"));
        });
        if (!QTest::qWaitFor(
                [&] {
                    // Asks without waiting whether the answer is there; qWaitFor() runs the event
                    // loop between the questions, and the service answers from it.
                    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                20000))
            return ControlChannel::Answer{false, QStringLiteral("no answer")};
        return answer.get();
    };
    QVERIFY(send({"put", Docs + "/Old/b.txt", "changed"}).ok);
    QVERIFY(send({"mv", Docs + "/Old/b.txt", Docs + "/c.txt"}).ok);
    // Comes after the first two changes, so their pushes go out at once while that of the deletion
    // waits.
    QVERIFY(send({"push", "hold"}).ok);
    QVERIFY(send({"rm", Docs + "/Old"}).ok);
    // These two fail and must leave no trace; the exact numbers of pushes below would show one.
    QVERIFY(!send({"rm", Docs + "/Nothing"}).ok);
    QVERIFY(!send({"unknown"}).ok);

    // The content written to b.txt is found at the new name, so the move took the changed file
    // along.
    QCOMPARE(get(QStringLiteral("/mfs") + Docs + QStringLiteral("/c.txt?mode=bin")),
             QByteArray("changed"));
    QTRY_COMPARE(m_phone.received.size(), 2);
    const MNote::MNotification put(m_phone.received.at(0).toUtf8());
    QCOMPARE(put.subtypeText(), QStringLiteral("NEW_UPLOAD"));
    // init() stored revision 1, so the write through the control channel is the second. Its origin
    // is the device name given to send().
    QCOMPARE(put.revision(), 2);
    QCOMPARE(put.origin().device(), QStringLiteral("desktop"));
    QCOMPARE(MNote::MNotification(m_phone.received.at(1).toUtf8()).subtypeText(),
             QStringLiteral("MOVE_FILE"));
    QTRY_COMPARE(m_feed.heldCount(), 1);
    QVERIFY(send({"push", "release"}).ok);
    QTRY_COMPARE(m_phone.received.size(), 3);
    // The word was the same "rm" that also takes files; that a folder was meant shows in the kind
    // of the push.
    QCOMPARE(MNote::MNotification(m_phone.received.at(2).toUtf8()).subtypeText(),
             QStringLiteral("DELETE_DIR"));
}

void ServiceModelTest::syncUploadsEnterTheSyncArea()
{
    const QString area = QStringLiteral("/anna/Mivra/Sync");
    int status = 0;
    get(QStringLiteral("/mfs") + area + QStringLiteral("?mode=list"), &status);
    QCOMPARE(status, 404); // no account yet
    m_service.tree().setAccount(QStringLiteral("anna"), {});
    // The account's sync area is there at once, empty.
    const auto empty = list(area);
    QVERIFY(empty && empty->files.empty());
    const auto streamed = listStream(area);
    // Not null, so the client's reader accepts a streamed listing without any files.
    QVERIFY(streamed && streamed->files.empty());

    // A sync upload names its root "Sync"; it lands in the sync area.
    QVERIFY(upload(QStringLiteral("Sync/a/b.txt"), "synced"));
    const QString file = area + QStringLiteral("/a/b.txt");
    const auto listing = list(area + QStringLiteral("/a"));
    QVERIFY(listing);
    // Exactly one file, and its path starts with the account's sync area although the upload named
    // it "Sync/a/b.txt".
    QCOMPARE(listing->files.size(), size_t(1));
    QCOMPARE(listing->files.front().abspath, file);
    QCOMPARE(listing->files.front().currentRevision().md5, md5Of("synced"));
    QCOMPARE(get(QStringLiteral("/mfs") + file + QStringLiteral("?mode=bin")),
             QByteArray("synced"));
    // The store of uploads files the content under the path in the tree too, and the next line
    // makes sure that no copy exists under the name that was sent.
    QCOMPARE(m_uploads.stored(file), QByteArray("synced"));
    QVERIFY(!m_service.tree().hasFile(QStringLiteral("Sync/a/b.txt")));
    // The same content again is known where the upload put it.
    QVERIFY(!upload(QStringLiteral("Sync/a/b.txt"), "synced"));
    // Still 1 after the second attempt, because that one was turned down at the allocation and
    // sent no content.
    QCOMPARE(m_uploads.completedUploads().value(file), 1);
    QTRY_VERIFY(!m_phone.received.isEmpty());
    // The push names the place in the sync area, where the other clients will look for the file.
    QVERIFY(m_phone.received.first().contains(file));
}

// A backup names the account's file system ("/mfs/<device>/<folder>/...");
// the Browse view and the add-folder check look for the device's folders
// under the user ("/<user>/<device>"): both find the same files, and the
// account record counts them.
void ServiceModelTest::backupIsBrowsedWhereItIsStored()
{
    // The account's record is needed for the areas and the quota read further down; the tests that
    // need none leave it out.
    RemoteTree::Account account;
    account.username = QStringLiteral("anna");
    account.capacity = 1000000;
    m_service.tree().setAccount(QStringLiteral("anna"), account);
    const QByteArray content("au lait");
    QVERIFY(upload(QString::fromUtf8("/mfs/laptop/Docs/\u00c9t\u00e9/caf\u00e9.txt"), content));
    // The same file as the tree names it: "/mfs/laptop/Docs" in the upload stands for
    // "/anna/laptop/Docs", with the user put in.
    const QString stored = Docs + QString::fromUtf8("/\u00c9t\u00e9/caf\u00e9.txt");
    QCOMPARE(m_uploads.stored(stored), content);

    const MWFolder device = browsed(get(QStringLiteral("/mfs/anna/laptop")));
    QVERIFY2(!device.error, qPrintable(device.errorString));
    QCOMPARE(namesOf(device.folders()), QStringList{QStringLiteral("Docs")});
    const MWFolder docs = browsed(get(QStringLiteral("/mfs") + Docs));
    // Two folders, the one from init() and the one the upload created on its way, in this order.
    QCOMPARE(namesOf(docs.folders()),
             (QStringList{QStringLiteral("Old"), QString::fromUtf8("\u00c9t\u00e9")}));
    const MWFolder old = browsed(get(QStringLiteral("/mfs") + Docs + QStringLiteral("/Old")));
    QCOMPARE(namesOf(old.files()), QStringList{QStringLiteral("b.txt")});
    const MWFolder summer =
        browsed(get(QStringLiteral("/mfs") + Docs + QString::fromUtf8("/\u00c9t\u00e9")));
    QCOMPARE(namesOf(summer.files()), QStringList{QString::fromUtf8("caf\u00e9.txt")});
    // The hash is read through the Browse view's own record, which shows that it finds the current
    // revision in the listing.
    QCOMPARE(summer.files().first().currentRevisionCopy().md5, md5Of(content));
    // The Browse view's file record names the folder that holds it.
    QCOMPARE(summer.files().first().absPath, Docs + QString::fromUtf8("/\u00c9t\u00e9"));
    // Every revision ends where the Browse view's reader stops reading it.
    QCOMPARE(summer.revisions().size(), 1);
    // These areas belong to the account and can be listed although nothing was ever stored in
    // them: status 200 and an empty folder, not a 404.
    for (const char *area : {"Photos", "archive", "Trash"}) {
        int status = 0;
        const MWFolder listed =
            browsed(get(QStringLiteral("/mfs/anna/Mivra/") + QLatin1String(area), &status));
        QCOMPARE(status, 200);
        QVERIFY(listed.files().isEmpty() && !listed.error);
    }

    // The search finds the name in any letter case.
    QXmlStreamReader hits(
        get(QStringLiteral("/mfs/anna?search=CAF%C3%89&first=0&max=100&asc=true")));
    // The request asks for "CAFÉ" in capitals, so the accented letter has to be folded as well as
    // the plain ones.
    QCOMPARE(namesOf(MWFile::readAllListed(hits)), QStringList{QString::fromUtf8("caf\u00e9.txt")});

    // The quota and what the stored files take of it (b.txt and café.txt).
    const QByteArray record = get(QStringLiteral("/mfs/anna"));
    QVERIFY2(record.contains("<capacity>1000000</capacity>"), record.constData());
    // "bee" has 3 bytes and "au lait" has 7, so the record must say 10.
    QVERIFY2(record.contains("<usage>" + QByteArray::number(3 + content.size()) + "</usage>"),
             record.constData());
}

// The client names its account in lower case (and its sync folder as the
// user typed it): the service tells user names apart as it tells any other
// name apart, so every spelling reaches the one account and its files.
void ServiceModelTest::accountIsNamedInAnyLetterCase_data()
{
    QTest::addColumn<QString>("spelled");
    QTest::newRow("lower case") << QString::fromUtf8("zo\u00eb-\u00e5sa stra\u00dfe");
    // The "ß" stays as it is in this row, so the names differ only in letters with a single-letter
    // counterpart.
    QTest::newRow("upper case") << QString::fromUtf8("ZO\u00cb-\u00c5SA STRA\u00dfE");
    // Letter and accent are separate characters here, so comparing without regard to case is not
    // enough; the forms must be made equal as well.
    QTest::newRow("decomposed") << QString::fromUtf8("Zoe\u0308-A\u030asa Stra\u00dfe");
}

void ServiceModelTest::accountIsNamedInAnyLetterCase()
{
    QFETCH(QString, spelled);
    // The spelling the account is created with: composed and in mixed case, different from all
    // three rows.
    const QString user = QString::fromUtf8("Zo\u00eb-\u00c5sa Stra\u00dfe");
    RemoteTree::Account account;
    account.username = user;
    account.capacity = 1000000;
    m_service.tree().setAccount(user, account);
    m_service.tree().addMountpoint(QLatin1Char('/') + user + QStringLiteral("/laptop/Docs"));
    // The name holds a space and letters outside ASCII, which must be encoded to stand in an
    // address.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(spelled));

    int status = 0;
    const QByteArray record = get(QStringLiteral("/mfs/") + encoded, &status);
    QCOMPARE(status, 200);
    QVERIFY2(record.contains("<capacity>1000000</capacity>"), record.constData());
    // Not just the account's record but also the folders below it must be reachable through the
    // other spelling.
    const MWFolder device =
        browsed(get(QStringLiteral("/mfs/") + encoded + QStringLiteral("/laptop"), &status));
    QCOMPARE(status, 200);
    QVERIFY2(!device.error, qPrintable(device.errorString));
    QCOMPARE(namesOf(device.folders()), QStringList{QStringLiteral("Docs")});
}

void ServiceModelTest::standaloneServiceTakesCommands()
{
    // As the README shows it: the service in one shell, ctl in another.
    QTemporaryDir dir;
    QProcess service;
    service.start(TestPaths::fromEnvironment("TEST_SERVICE_PROGRAM"), {"--dir", dir.path()});
    QVERIFY(service.waitForStarted(20000));
    QByteArray output;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Collected over several reads, because the program's output may arrive in pieces that
            // divide the word looked for.
            output += service.readAllStandardOutput();
            return output.contains("Control:");
        },
        60000));
    // Runs the same program a second time, as the client. A run that crashes or does not end in
    // time gives -1, which matches neither of the codes expected below.
    const auto ctl = [&](const QStringList &words) {
        QProcess process;
        process.start(TestPaths::fromEnvironment("TEST_SERVICE_PROGRAM"),
                      QStringList{"--dir", dir.path(), "ctl"} + words);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
                   ? process.exitCode()
                   : -1;
    };
    QCOMPARE(ctl({"put", "/anna/laptop/Docs/a.txt", "hello"}), 0);
    // A path that leaves the tree is refused here as well, and the exit code lets a script notice
    // it.
    QCOMPARE(ctl({"put", "/anna/laptop/../../x", "no"}), 1);

    // 15 is the length of "MIVRA_DEV_PORT=". The number runs from there to the end of the line:
    // "MIVRA_DEV_PORT=40123" gives 40123.
    const int portAt = output.indexOf("MIVRA_DEV_PORT=") + 15;
    const int port = output.mid(portAt, output.indexOf('\n', portAt) - portAt).toInt();
    QNetworkRequest listing(QUrl(QStringLiteral("https://127.0.0.1:%1/mfs/anna/laptop/Docs/"
                                                "a.txt?mode=bin")
                                     .arg(port)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The standalone service leaves its authority's certificate in its folder, and the test takes
    // it from there as another program would.
    tls.setCaCertificates(QSslCertificate::fromPath(dir.filePath(QStringLiteral("authority.pem"))));
    listing.setSslConfiguration(tls);
    // What one process was given through the control channel is served by the other over HTTPS.
    QCOMPARE(finished(m_manager.get(listing))->readAll(), QByteArray("hello"));
    // What it was given stays in its folder.
    QVERIFY(!QDir(dir.filePath(QStringLiteral("tree"))).isEmpty());

    service.terminate();
    QVERIFY(service.waitForFinished(20000));
}

// What the standalone service was told survives a SIGKILL: started again on
// its folder (and its push port) it serves the same tree, account and
// devices, with the same password, so that a program that was set up against
// it finds its device again rather than a wiped service.
void ServiceModelTest::standaloneServiceKeepsItsStateAcrossAKill()
{
    QTemporaryDir dir;
    // A push port that is free now.
    QTcpServer probe;
    // Port 0 lets the system choose a free one. It is closed again before the service starts, and
    // both starts are given the same number.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString pushPort = QString::number(probe.serverPort());
    probe.close();
    struct Started
    {
        QByteArray output;
        int port = 0;
    };
    // The process belongs to the caller because it has to run on after this returns. A port of 0
    // in the result means that the service did not start, which the caller checks.
    const auto start = [&](QProcess &service) {
        Started started;
        service.start(TestPaths::fromEnvironment("TEST_SERVICE_PROGRAM"),
                      {"--dir", dir.path(), "--push-port", pushPort});
        if (!service.waitForStarted(20000))
            return started;
        // A start that never prints the line leaves no port to read below.
        (void)QTest::qWaitFor(
            [&] {
                // Waits for the line with the account, since the test reads the user and the
                // password from this output as well as the port.
                started.output += service.readAllStandardOutput();
                return started.output.contains("Sign in as");
            },
            60000);
        // The line with the push port cannot be mistaken for this one: "MIVRA_DEV_PUSH_PORT=" does
        // not contain "MIVRA_DEV_PORT=".
        const int portAt = started.output.indexOf("MIVRA_DEV_PORT=") + 15;
        started.port =
            started.output.mid(portAt, started.output.indexOf('\n', portAt) - portAt).toInt();
        return started;
    };
    // Takes the port each time, because the service may get another one on its second start. The
    // certificate is read from the folder on each call, so the same code serves both runs.
    const auto call = [&](int port,
                          const QByteArray &method,
                          const QString &pathAndQuery,
                          const QByteArray &body = {}) {
        QNetworkRequest request(
            QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port) + pathAndQuery));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(
            QSslCertificate::fromPath(dir.filePath(QStringLiteral("authority.pem"))));
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        return finished(m_manager.sendCustomRequest(request, method, body))->readAll();
    };
    const QString file = QString::fromUtf8("/alice/laptop/Docs/r\u00e9sum\u00e9.txt");

    QProcess first;
    const Started before = start(first);
    QVERIFY2(before.port > 0, before.output.constData());
    // The line end is part of the comparison, so that a longer number starting with the same
    // digits does not pass.
    QVERIFY(before.output.contains("MIVRA_DEV_PUSH_PORT=" + pushPort.toUtf8() + '\n'));
    // Registers the device and then a folder on it; both must be known to the second run.
    call(before.port, "POST", QStringLiteral("/mfs/alice/laptop"), "cid=c1&type=LAPTOP");
    call(before.port, "POST", QStringLiteral("/mfs/alice/laptop/Docs"));
    QProcess ctl;
    ctl.start(TestPaths::fromEnvironment("TEST_SERVICE_PROGRAM"),
              {"--dir", dir.path(), "ctl", "put", file, "kept"});
    QVERIFY(ctl.waitForFinished(60000));
    QCOMPARE(ctl.exitCode(), 0);
    // A sign-in before the kill.
    const QRegularExpressionMatch signIn =
        QRegularExpression(QStringLiteral("Sign in as user (\\S+) with password (\\S+)"))
            .match(QString::fromUtf8(before.output));
    // Without this match there would be nothing to sign in with, and the comparison of the two
    // outputs further down could be of two empty texts.
    QVERIFY(signIn.hasMatch());
    const QString tokenPath = QStringLiteral("/auth/realms/mivra/protocol/openid-connect/token");
    const QJsonObject signedIn =
        QJsonDocument::fromJson(
            call(before.port,
                 "POST",
                 tokenPath,
                 "grant_type=password&client_id=desktop&username=" + signIn.captured(1).toUtf8()
                     + "&password=" + signIn.captured(2).toUtf8()))
            .object();
    const QString refresh = signedIn.value(QStringLiteral("refresh_token")).toString();
    QVERIFY2(!refresh.isEmpty(), qPrintable(QJsonDocument(signedIn).toJson()));
    ::kill(pid_t(first.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the service had no chance to save anything at its end. All that
    // the second run knows was written before.
    QVERIFY(first.waitForFinished(20000));

    QProcess second;
    const Started after = start(second);
    // The port may differ from the first one, so the requests below use `after` and not `before`.
    QVERIFY2(after.port > 0, after.output.constData());
    // The same account and password, the same push port.
    const QRegularExpression account(QStringLiteral("Sign in as user \\S+ with password \\S+"));
    // Compares the whole sentence, user and password together.
    QCOMPARE(account.match(QString::fromUtf8(after.output)).captured(),
             account.match(QString::fromUtf8(before.output)).captured());
    QVERIFY(after.output.contains("MIVRA_DEV_PUSH_PORT=" + pushPort.toUtf8() + '\n'));
    QVERIFY(call(after.port, "GET", QStringLiteral("/mfs/alice")).contains("<name>laptop</name>"));
    const MWFolder docs =
        browsed(call(after.port, "GET", QStringLiteral("/mfs/alice/laptop/Docs")));
    QCOMPARE(namesOf(docs.files()), QStringList{QString::fromUtf8("r\u00e9sum\u00e9.txt")});
    // The content itself survived, not only the entry in the listing checked before it.
    QCOMPARE(call(after.port, "GET", QStringLiteral("/mfs") + file + QStringLiteral("?mode=bin")),
             QByteArray("kept"));
    // The sign-in outlived the service: its refresh token still works.
    const QJsonObject refreshed =
        QJsonDocument::fromJson(
            call(after.port,
                 "POST",
                 tokenPath,
                 "grant_type=refresh_token&client_id=desktop&refresh_token=" + refresh.toUtf8()))
            .object();
    // A new access token is enough as proof; on failure the message shows the whole answer with
    // its error.
    QVERIFY2(!refreshed.value(QStringLiteral("access_token")).toString().isEmpty(),
             qPrintable(QJsonDocument(refreshed).toJson()));
    // What the folder keeps is its owner's alone.
    for (const char *name : {"tree.json", "account", "signins.json"}) {
        struct stat status;
        QVERIFY(::stat(QFile::encodeName(dir.filePath(QLatin1String(name))).constData(), &status)
                == 0);
        // Owner may read and write, nobody else anything. The mask leaves out the bits for the
        // file's type.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    }
    second.terminate();
    QVERIFY(second.waitForFinished(20000));
}

// No windows are needed, so a QCoreApplication runs the event loop for the sockets, the processes
// and the waits above.
QTEST_GUILESS_MAIN(ServiceModelTest)
#include "tst_servicemodel.moc"
