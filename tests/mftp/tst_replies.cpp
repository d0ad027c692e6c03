/*
 * Feeds reply bodies, some from fixture files and some written inline, to the Mftp reply classes
 * and compares the fields they fill. Nothing is sent over a network: a reader or a byte array goes
 * straight into a constructor, which does the whole parse, so the checks look at a finished
 * object. Small helpers bring a reader to the state the class under test is given, and one builds
 * the XML for a shared folder entry. Damaged, empty and foreign input is tested beside good input,
 * because the classes report trouble through fields such as a reason, an error or a flag, and may
 * still hold values read before the trouble.
 */
#include "fixtures.h"
#include "mftp/xml/channel.h"
#include "mftp/xml/errorreply.h"
#include "mftp/xml/linkreplies.h"
#include "mftp/xml/sharedfolder.h"
#include "mftp/xml/sharefolderstartrequest.h"
#include "mftp/xml/user.h"
#include "mftp/xml/xmlinput.h"
#include "recorddump.h"

#include <QTest>
#include <QXmlStreamReader>

// Qt Test runs the private slots in declaration order. A slot with a _data partner runs once for
// each row that the partner adds. The class has no fields, so every slot can also be run alone.
class TestReplies : public QObject
{
    Q_OBJECT

private slots:
    void errorReply_data();
    void errorReply();
    void toOwnSyncRoot_data();
    void toOwnSyncRoot();
    void sharedFolderPath_data();
    void sharedFolderPath();
    void prefixLocalPath_data();
    void prefixLocalPath();
    void removeShareReply_data();
    void removeShareReply();
    void shareCreated();
    void links();
    void channel();
    void channelTruncated();
    void overlongTag();
};

namespace {

// The body enters the reader through setReplyBody and not through the reader's constructor, so
// these tests take the same path on which overlongTag meets the tag limit.
Mftp::ErrorReply readError(const QByteArray &body)
{
    QXmlStreamReader reader;
    Mftp::setReplyBody(reader, body);
    return Mftp::ErrorReply(reader);
}

// Leaves the reader on the first start element before handing it over, so the constructor begins
// at the sharedFolder tag itself and can read its attributes. removeShareReply does the opposite
// and passes an unread reader.
Mftp::SharedFolderInfo readShare(const QByteArray &xml, const QString &root, const QString &user)
{
    QXmlStreamReader reader(xml);
    // atEnd() also turns true after a parse error, so the loop ends on malformed or empty input
    // too.
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    return Mftp::SharedFolderInfo(reader, root, user);
}

QByteArray shareWithPath(const QString &path)
{
    // Escaping turns &, <, > and the double quote into entities, so such a character in a path
    // cannot end the attribute or break the XML: a&b is written as a&amp;b and the parser gives
    // back a&b.
    QString escaped = path.toHtmlEscaped();
    return QStringLiteral("<sharedFolder uuid=\"s\" path=\"%1\"/>").arg(escaped).toUtf8();
}

} // namespace

void TestReplies::errorReply_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // Needed as a column of its own because code 0 is expected both for a failed parse and for a
    // well-formed reply that is no error.
    QTest::addColumn<bool>("parseError");

    QTest::newRow("full") << "error-full.xml" << 404 << "not-found" << false;
    QTest::newRow("empty body") << "error-empty.xml" << 0 << "client-xml-parse-error" << true;
    QTest::newRow("html page") << "error-html.html" << 0 << "client-xml-parse-error" << true;
    // Well-formed XML of another kind is not a parse error: the code stays 0 and the reason stays
    // empty. Only the reason tells this row from the failed ones.
    QTest::newRow("account reply") << "account-full.xml" << 0 << "" << false;
    QTest::newRow("truncated") << "account-truncated.xml" << 0 << "client-xml-parse-error" << true;
}

void TestReplies::errorReply()
{
    QFETCH(QString, fixture);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(bool, parseError);
    const Mftp::ErrorReply reply = readError(Fixtures::read(fixture));
    QCOMPARE(reply.code, code);
    QCOMPARE(reply.reason, reason);
    if (parseError) {
        // Just the presence of a message is required here, so the wording of parse errors can
        // change without breaking these rows.
        QVERIFY(!reply.message.isEmpty());
    } else if (code == 404) {
        // Only the "full" row gets here. The account row has code 0 and no parse error, so it
        // takes neither branch and its message is not checked.
        QCOMPARE(reply.message, QStringLiteral("No such file"));
        QCOMPARE(reply.hostname, QStringLiteral("fs7"));
        QCOMPARE(reply.requestId, QStringLiteral("123456789012"));
        QCOMPARE(reply.cause, QStringLiteral("PAYMENT_LOCK"));
    }
}

void TestReplies::toOwnSyncRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("expected");

    // Only the leading user name changes: /bob/Mivra/Sync becomes /anna/Mivra/Sync and the rest of
    // the path is kept.
    QTest::newRow("other user's sync tree") << "/bob/Mivra/Sync/Shared/a.txt"
                                            << "anna"
                                            << "/anna/Mivra/Sync/Shared/a.txt";
    QTest::newRow("own tree") << "/anna/Mivra/Sync/x"
                              << "anna"
                              << "/anna/Mivra/Sync/x";
    // The user name alone is not enough for a match; the folder after Mivra has to be Sync, so
    // Archive keeps its owner.
    QTest::newRow("outside a sync tree") << "/bob/Mivra/Archive/x"
                                         << "anna"
                                         << "/bob/Mivra/Archive/x";
    QTest::newRow("sync root itself") << "/bob/Mivra/Sync"
                                      << "anna"
                                      << "/anna/Mivra/Sync";
    // Sync has to be a whole section, ended by a slash or by the end of the path. A plain prefix
    // match would wrongly turn this into /anna/Mivra/Syncthing/x.
    QTest::newRow("name that only starts like Sync") << "/bob/Mivra/Syncthing/x"
                                                     << "anna"
                                                     << "/bob/Mivra/Syncthing/x";
    // The second match lies in the middle of the path and at its very end, so neither an anchor at
    // the start nor a required trailing slash would give this result.
    QTest::newRow("every occurrence") << "/bob/Mivra/Sync/a/bob/Mivra/Sync"
                                      << "anna"
                                      << "/anna/Mivra/Sync/a/anna/Mivra/Sync";
    // Anna and anna count as different names, so the section is rewritten to the spelling that was
    // passed in.
    QTest::newRow("case-sensitive user") << "/Anna/Mivra/Sync/x"
                                         << "anna"
                                         << "/anna/Mivra/Sync/x";
    QTest::newRow("case-sensitive tree") << "/bob/mivra/sync/x"
                                         << "anna"
                                         << "/bob/mivra/sync/x";
    QTest::newRow("no slash") << "bob"
                              << "anna"
                              << "bob";
    QTest::newRow("empty") << ""
                           << "anna"
                           << "";
}

void TestReplies::toOwnSyncRoot()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(QString, expected);
    // The path is changed in place, which is why the same variable is compared afterwards.
    Mftp::toOwnSyncRoot(path, user);
    QCOMPARE(path, expected);
}

// The local path is built only from sections that name a folder inside the
// sync folder; anything else is refused with an error and no local path.
void TestReplies::sharedFolderPath_data()
{
    QTest::addColumn<QString>("servicePath");
    QTest::addColumn<QString>("root");
    // The path is rewritten to the user's own tree even when the entry is refused. An empty
    // localPath is what marks a refusal.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("localPath");

    // With an empty root the local path is just the part below Sync, with its leading slash.
    // prefixLocalPath can put a root in front of it later.
    QTest::newRow("another user's folder") << "/bob/Mivra/Sync/Team"
                                           << ""
                                           << "/anna/Mivra/Sync/Team"
                                           << "/Team";
    QTest::newRow("nested with root") << "/anna/Mivra/Sync/Photos/2019"
                                      << "/home/anna/Sync"
                                      << "/anna/Mivra/Sync/Photos/2019"
                                      << "/home/anna/Sync/Photos/2019";
    QTest::newRow("dot dot") << "/bob/Mivra/Sync/../../x"
                             << ""
                             << "/anna/Mivra/Sync/../../x"
                             << "";
    // Joined to the root, this would be /home/anna/Sync/a/../../../etc, which resolves to
    // /home/etc, outside the sync folder.
    QTest::newRow("dot dot inside") << "/bob/Mivra/Sync/a/../../../etc"
                                    << "/home/anna/Sync"
                                    << "/anna/Mivra/Sync/a/../../../etc"
                                    << "";
    // A single dot would not leave the folder, but it names no folder either, so the entry is
    // refused like the others.
    QTest::newRow("dot") << "/bob/Mivra/Sync/./Team"
                         << ""
                         << "/anna/Mivra/Sync/./Team"
                         << "";
    QTest::newRow("empty section") << "/bob/Mivra/Sync//Team"
                                   << ""
                                   << "/anna/Mivra/Sync//Team"
                                   << "";
    // Splitting at slashes leaves an empty last section here, which is refused just like an empty
    // one in the middle.
    QTest::newRow("trailing slash") << "/bob/Mivra/Sync/Team/"
                                    << ""
                                    << "/anna/Mivra/Sync/Team/"
                                    << "";
    // Nothing is left below Sync, so there is no folder to name. Accepting it would make the whole
    // sync folder the share.
    QTest::newRow("sync root itself") << "/bob/Mivra/Sync"
                                      << ""
                                      << "/anna/Mivra/Sync"
                                      << "";
    QTest::newRow("short") << "/bob"
                           << ""
                           << "/bob"
                           << "";
    // Only a section that is exactly one or two dots is refused. Dots inside a longer name are
    // ordinary characters.
    QTest::newRow("dots in a name") << "/bob/Mivra/Sync/..Team.."
                                    << ""
                                    << "/anna/Mivra/Sync/..Team.."
                                    << "/..Team..";
}

void TestReplies::sharedFolderPath()
{
    QFETCH(QString, servicePath);
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, localPath);
    const Mftp::SharedFolderInfo info =
        readShare(shareWithPath(servicePath), root, QStringLiteral("anna"));
    QCOMPARE(info.uuid, QStringLiteral("s"));
    QCOMPARE(info.path, path);
    QCOMPARE(info.localPath, localPath);
    // Ties the two fields together in both directions: an error is set exactly when there is no
    // local path.
    QCOMPARE(info.error.type() != Error::NoError, localPath.isEmpty());
    // The message quotes the path as the service sent it, so it says /bob/... although info.path
    // already says /anna/...
    if (localPath.isEmpty())
        QVERIFY(info.error.message().contains(servicePath));
}

void TestReplies::prefixLocalPath_data()
{
    QTest::addColumn<QString>("servicePath");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expected");

    // This row and the next expect the same result, so the join has to yield exactly one slash
    // whether or not the root ends in one.
    QTest::newRow("root with slash") << "/bob/Mivra/Sync/Team"
                                     << "/home/anna/Sync/"
                                     << "/home/anna/Sync/Team";
    QTest::newRow("root without slash") << "/bob/Mivra/Sync/Team"
                                        << "/home/anna/Sync"
                                        << "/home/anna/Sync/Team";
    // An empty local path must stay empty. Simply putting the root in front would turn a refused
    // entry into the sync folder itself.
    QTest::newRow("refused entry stays refused") << "/bob/Mivra/Sync/../x"
                                                 << "/home/anna/Sync"
                                                 << "";
    QTest::newRow("entry without path") << ""
                                        << "/home/anna/Sync"
                                        << "";
}

void TestReplies::prefixLocalPath()
{
    QFETCH(QString, servicePath);
    QFETCH(QString, root);
    QFETCH(QString, expected);
    // An empty servicePath stands for an entry with no path attribute at all, not for one with an
    // empty value.
    const QByteArray xml = servicePath.isEmpty() ? QByteArray("<sharedFolder uuid=\"s\"/>")
                                                 : shareWithPath(servicePath);
    // The entry is read with an empty root, so that adding the root is left entirely to
    // prefixLocalPath.
    Mftp::SharedFolderInfo info = readShare(xml, QString(), QStringLiteral("anna"));
    const Error error = info.prefixLocalPath(root);
    QCOMPARE(info.localPath, expected);
    QCOMPARE(error.type() == Error::NoError, !expected.isEmpty());
    // The error is both returned and stored in the entry, and the two must agree.
    QCOMPARE(info.error, error);
}

void TestReplies::removeShareReply_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("success");

    QTest::newRow("fixture") << Fixtures::read(QStringLiteral("share-remove.xml")) << true;
    QTest::newRow("lower case") << QByteArray(
        "<r><operation type=\"delete\">SUCCESS</operation></r>")
                                << true;
    QTest::newRow("failed") << QByteArray("<r><operation type=\"delete\">FAILED</operation></r>")
                            << false;
    // SUCCESS alone is not enough; the operation must also be a delete.
    QTest::newRow("other operation")
        << QByteArray("<r><operation type=\"leave\">SUCCESS</operation></r>") << false;
    // A delete operation with no result text counts as not done.
    QTest::newRow("empty operation") << QByteArray("<r><operation type=\"delete\"/></r>") << false;
    QTest::newRow("not xml") << QByteArray("Bad Gateway") << false;
}

// The remove-share reply is read from its first token.
void TestReplies::removeShareReply()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, success);
    QXmlStreamReader reader(xml);
    const Mftp::SharedFolderInfo info(reader, QString(), QStringLiteral("anna"));
    QCOMPARE(info.isDeleteSuccess(), success);
    // The reply describes an operation and no folder, so the folder fields stay empty even on
    // success.
    QVERIFY(info.uuid.isEmpty());
}

void TestReplies::shareCreated()
{
    QXmlStreamReader reader(Fixtures::read(QStringLiteral("share-created.xml")));
    const Mftp::MShareFolderStartRequest reply(reader);
    QVERIFY(reply.ok);
    QCOMPARE(reply.url, QStringLiteral("https://share.example/s-42"));
    QCOMPARE(reply.path, QStringLiteral("/anna/Mivra/Sync/Team"));
    QCOMPARE(reply.uuid, QStringLiteral("s-42"));
    QCOMPARE(reply.title, QStringLiteral("Team"));
    // The minute, second, day and month are all below ten here, and month and day differ, so a
    // swapped or misread field would show.
    QCOMPARE(reply.time, QDateTime(QDate(2019, 3, 4), QTime(17, 5, 9)));
    QCOMPARE(reply.host, QStringLiteral("share.example"));
    QVERIFY(reply.reserved.isEmpty());

    // The input ends inside the second tag. The uuid read before that point is kept, but ok is
    // false, so a filled field is no proof of a complete reply.
    QXmlStreamReader broken("<result><sharedFolder uuid=\"s-1\"/><webGuiRedirUrl");
    const Mftp::MShareFolderStartRequest partial(broken);
    QVERIFY(!partial.ok);
    QCOMPARE(partial.uuid, QStringLiteral("s-1"));

    // The braces matter: with parentheses this line would declare a function and not a reader.
    QXmlStreamReader empty{QByteArray()};
    QVERIFY(!Mftp::MShareFolderStartRequest(empty).ok);
}

// By brand the first value of an element wins, by user name the last.
void TestReplies::links()
{
    const Mftp::LinksByCustomerGroupResult brand(Fixtures::read(QStringLiteral("links-brand.xml")));
    QCOMPARE(brand.displayName, QStringLiteral("Quelmo Cloud"));
    QCOMPARE(brand.supportLink, QStringLiteral("https://support.example/first"));
    QCOMPARE(brand.faqLink, QString()); // empty element followed by white space
    QCOMPARE(brand.forgotPasswordURL, QStringLiteral("https://quelmo.example/forgot"));
    QCOMPARE(brand.changeCreditCardLink, QStringLiteral("https://quelmo.example/card"));
    // The dump pins the values in one string and in a fixed order; an empty value shows as two
    // bars side by side.
    QCOMPARE(Dump::links(brand),
             QStringLiteral("Quelmo Cloud|NO|portal.quelmo.example|https://social.example/quelmo||"
                            "https://support.example/first|https://quelmo.example/|"
                            "https://quelmo.example/upgrade|https://quelmo.example/forgot|"
                            "https://quelmo.example/card"));

    const Mftp::LinksByUsernameResult user(Fixtures::read(QStringLiteral("links-user.xml")));
    QCOMPARE(user.displayName, QStringLiteral("Quelmo Cloud")); // first child of the root
    QCOMPARE(user.supportLink, QStringLiteral("https://support.example/second"));
    QCOMPARE(user.supportEmail, QStringLiteral("help@quelmo.example"));
    QCOMPARE(user.photosHost, QStringLiteral("photos.quelmo.example"));
    QCOMPARE(user.renewSubscriptionLink, QString());

    const Mftp::LinksByUsernameResult notXml(QByteArray("<html>502</html"));
    // Only the separators are left, so broken markup leaves every dumped field empty.
    QCOMPARE(Dump::links(notXml), QStringLiteral("|||||||||||"));
}

void TestReplies::channel()
{
    QXmlStreamReader reader(Fixtures::read(QStringLiteral("channel-full.xml")));
    const Mftp::Channel channel(reader);
    QCOMPARE(channel.version, QStringLiteral("4.2.1.7"));
    QCOMPARE(channel.windowsScript.url, QStringLiteral("/files/update.bat"));
    // QCOMPARE wants both sides to have the same type, hence the 64-bit constants for sizes.
    QCOMPARE(channel.windowsScript.size, Q_INT64_C(512));
    QCOMPARE(channel.windowsScript.name, QStringLiteral("update.bat"));
    QCOMPARE(channel.windowsInstaller.url, QStringLiteral("/files/setup.exe"));
    QCOMPARE(channel.windowsInstaller.size, Q_INT64_C(73400320));
    QCOMPARE(channel.windowsInstaller.md5, QStringLiteral("22222222222222222222222222222222"));
    QCOMPARE(channel.macInstaller.name, QStringLiteral("setup.dmg"));
    QCOMPARE(channel.macScript.url, QString());
    QVERIFY(!channel.forced);
    // The text lists the installers only, each as checksum, size and address; the scripts read
    // above do not appear in it.
    QCOMPARE(channel.toString(),
             QStringLiteral(
                 "\nWin: [ 22222222222222222222222222222222 : 73400320 ] /files/setup.exe "
                 "\nMac: [ 33333333333333333333333333333333 : 80000000 ] /files/setup.dmg"));
}

void TestReplies::channelTruncated()
{
    QXmlStreamReader reader(Fixtures::read(QStringLiteral("channel-truncated.xml")));
    const Mftp::Channel channel(reader);
    // The truncation shows in the reader, which the caller still holds, so it is the reader that
    // has to be asked.
    QVERIFY(reader.hasError());
    QCOMPARE(channel.version, QStringLiteral("4.2.1.7"));
    QCOMPARE(channel.windowsInstaller.url, QStringLiteral("/files/setup.exe"));
    // The address was read before the input ended but the size was not, so an address alone does
    // not mean a complete entry.
    QCOMPARE(channel.windowsInstaller.size, Q_INT64_C(0));
}

// A start tag the parser would need minutes for is refused as a clear error.
void TestReplies::overlongTag()
{
    QByteArray body = "<error ";
    // The attributes are numbered a0, a1 and so on because a repeated name is itself an XML error
    // and would make the parse fail for another reason. The loop stops once the body is more than
    // ten bytes over the limit.
    for (int i = 0; body.size() <= Mftp::XmlLimits::MaxTagBytes + 10; ++i)
        body += "a" + QByteArray::number(i) + "=\"1\" ";
    // Apart from its length the document is well formed, so a code of 0 rather than 5 shows that
    // it was refused and not read.
    body += "><code>5</code></error>";
    const Mftp::ErrorReply reply = readError(body);
    QCOMPARE(reply.code, 0);
    QCOMPARE(reply.reason, QStringLiteral("client-xml-parse-error"));
    // The reason is the same as for any parse error; only the message tells that the length was
    // the cause.
    QVERIFY(reply.message.contains(QLatin1String("longer than")));

    QXmlStreamReader reader;
    // The text alone is as long as the limit, so the body as a whole exceeds it while both tags
    // stay short. The error state is checked before any token is read.
    Mftp::setReplyBody(reader,
                       "<user>" + QByteArray(Mftp::XmlLimits::MaxTagBytes, ' ') + "</user>");
    QVERIFY(!reader.hasError()); // long text is fine, only tags are limited
}

// Creates a QCoreApplication only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
