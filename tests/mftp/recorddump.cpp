/*
 * Turns the records of the XML readers into strings, so that two results can be compared in one
 * step and printed when they differ. The record functions write fields in a fixed order and
 * descend into child records, sharing the small helpers for times, flags and revisions. The read
 * functions feed a byte array to a reader, whole or in chunks, and put its error type in front of
 * the records it gave. Nothing is escaped or sorted: list order counts, and the text is meant for
 * comparing, not for parsing back.
 */
#include "recorddump.h"

#include "mftp/xml/channel.h"
#include "mftp/xml/errorreply.h"
#include "mftp/xml/filelistreader.h"
#include "mftp/xml/linkreplies.h"
#include "mftp/xml/modelistreader.h"
#include "mftp/xml/modeliststreamreader.h"
#include "mftp/xml/sharedfolder.h"
#include "mftp/xml/sharedfolderlistreader.h"
#include "mftp/xml/sharefolderstartrequest.h"
#include "mftp/xml/user.h"

#include <QStringList>

namespace Dump {

namespace {

// An invalid time gets a word of its own, so it cannot be mistaken for an empty field. ISODate
// leaves out milliseconds, so times within the same second look alike.
QString time(const QDateTime &time)
{
    return time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("invalid");
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString revision(const Mftp::Revision &r)
{
    QStringList chunks;
    // A chunk of length 10 at start 0 with checksum ab becomes "10@0:ab".
    for (const Mftp::Chunk &c : r.chunks)
        chunks << QStringLiteral("%1@%2:%3")
                      .arg(QString::number(c.length), QString::number(c.start), c.checksum);
    // The arg() overload with several strings replaces all markers in one pass, so a "%1" inside a
    // value from the reply stays as it is; chained calls would replace it again. It takes nine
    // strings at most, which is why the flags and chunks are appended. A revision that is current
    // but not latest shows "10".
    return QStringLiteral("rev{%1 %2 %3 %4 %5 %6 %7 %8 %9 ")
               .arg(QString::number(r.number),
                    r.state,
                    time(r.created),
                    time(r.modified),
                    time(r.updated),
                    r.mime,
                    r.mstyle,
                    QString::number(r.size),
                    r.md5)
           + flag(r.isCurrent) + flag(r.isLatest) + QLatin1Char(' ') + chunks.join(QLatin1Char(','))
           + QLatin1Char('}');
}

// Zero or a negative size passes the data on in one call, even when it is empty. With a positive
// size, empty data leads to no call at all, so the reader is then dumped in its initial state.
template<typename Splitter>
void split(const QByteArray &data, int chunkSize, Splitter feed)
{
    if (chunkSize <= 0) {
        feed(data);
        return;
    }
    // Ten bytes with chunkSize 4 give pieces at 0, 4 and 8 of 4, 4 and 2 bytes, since mid() cuts
    // the last one at the end of the data.
    for (int at = 0; at < data.size(); at += chunkSize)
        feed(data.mid(at, chunkSize));
}

} // namespace

QString file(const Mftp::File &f)
{
    QString text = QStringLiteral("file{%1 %2 %3 %4 %5")
                       .arg(f.name, flag(f.deleted), f.uuid, f.abspath, f.path);
    for (const Mftp::Revision &r : f.revisions)
        text += QLatin1Char(' ') + revision(r);
    return text + QLatin1Char('}');
}

// Calls itself for each subfolder, so the recursion is as deep as the tree. Subfolders come before
// files, whatever their order in the reply, so a change in how the two kinds are interleaved does
// not show.
QString folder(const Mftp::Folder &f)
{
    QString text =
        QStringLiteral("folder{%1 %2 %3 %4").arg(f.name, flag(f.deleted), f.path, f.abspath);
    for (const Mftp::Folder &child : f.folders)
        text += QLatin1Char(' ') + folder(child);
    for (const Mftp::File &child : f.files)
        text += QLatin1Char(' ') + file(child);
    return text + QLatin1Char('}');
}

QString mountpoint(const Mftp::Mountpoint &m)
{
    QString text = QStringLiteral("mountpoint{%1 %2 %3 %4 %5 %6 %7 %8")
                       .arg(m.name,
                            flag(m.deleted),
                            m.path,
                            m.abspath,
                            QString::number(m.size),
                            time(m.modified),
                            m.device,
                            m.user);
    // Children are written as in folder(), subfolders first, so the same subtree reads the same in
    // both dumps.
    for (const Mftp::Folder &child : m.folders)
        text += QLatin1Char(' ') + folder(child);
    for (const Mftp::File &child : m.files)
        text += QLatin1Char(' ') + file(child);
    return text + QLatin1Char('}');
}

QString user(const Mftp::User &u)
{
    QString text = QStringLiteral("user{%1 %2 %3 %4 %5 %6 %7 ")
                       .arg(u.username,
                            u.accountType,
                            flag(u.locked),
                            QString::number(u.capacity),
                            QString::number(u.maxDevices),
                            QString::number(u.maxMobileDevices),
                            QString::number(u.usage));
    // Flags in a group have no separator and are told apart by position: an account that is only
    // write-locked shows "010" before "lock=" and, with no other flag set, "000" after the lock
    // type.
    text += flag(u.readLocked) + flag(u.writeLocked) + flag(u.soonTerminated)
            + QStringLiteral(" lock=%1 ").arg(u.lockCause.type()) + flag(u.quotaWriteLocked)
            + flag(u.syncEnabled) + flag(u.folderSharingEnabled) + QLatin1Char(' ') + u.businessName
            + QLatin1Char(' ') + QString::number(u.businessRole);
    for (const Mftp::Device &d : u.devices) {
        // The brace opened here is closed only after the mountpoints, which keeps them nested
        // inside their device.
        text += QStringLiteral(" device{%1 %2 %3 %4 %5 %6")
                    .arg(d.name, d.type, d.sid, QString::number(d.size), time(d.modified), d.user);
        for (const Mftp::Mountpoint &m : d.mountpoints)
            text += QLatin1Char(' ') + mountpoint(m);
        text += QLatin1Char('}');
    }
    return text + QLatin1Char('}');
}

QString errorReply(const Mftp::ErrorReply &r)
{
    return QStringLiteral("error{%1 %2 %3 %4 %5 %6}")
        .arg(QString::number(r.code), r.message, r.reason, r.hostname, r.requestId, r.cause);
}

// The member list takes the ninth and last string arg() accepts, so the error type is appended.
// The brackets keep an empty list visible as "[]".
QString sharedFolder(const Mftp::SharedFolderInfo &s)
{
    return QStringLiteral("share{%1 %2 %3 %4 %5 %6 %7 %8 [%9] ")
               .arg(s.operationType,
                    s.operationResult,
                    s.title,
                    s.status,
                    s.uuid,
                    s.path,
                    s.localPath,
                    s.owner,
                    s.members().join(QLatin1Char(',')))
           + QString::number(s.error.type()) + QLatin1Char('}');
}

QString shareCreated(const Mftp::MShareFolderStartRequest &r)
{
    return QStringLiteral("created{%1 %2 %3 %4 %5 %6 %7}")
        .arg(flag(r.ok), r.url, r.path, r.uuid, r.title, time(r.time), r.host);
}

QString channel(const Mftp::Channel &c)
{
    // Writes the four downloads in one format; their position in the result, Windows before Mac
    // and installer before script, tells them apart.
    auto entry = [](const Mftp::Channel::Entry &e) {
        return QStringLiteral("[%1 %2 %3 %4]").arg(e.url, QString::number(e.size), e.md5, e.name);
    };
    return QStringLiteral("channel{%1 %2 %3 %4 %5}")
        .arg(c.version,
             entry(c.windowsInstaller),
             entry(c.windowsScript),
             entry(c.macInstaller),
             entry(c.macScript));
}

// Fields carry no labels, so an empty one still leaves its separator and the later ones keep their
// position.
QString links(const Mftp::LinksByCustomerGroupResult &l)
{
    return QStringList{l.displayName,
                       l.country,
                       l.host,
                       l.facebookLink,
                       l.faqLink,
                       l.supportLink,
                       l.homePageLink,
                       l.upgradeLink,
                       l.forgotPasswordURL,
                       l.changeCreditCardLink}
        .join(QLatin1Char('|'));
}

// The first six fields match the other overload; from the seventh on the positions differ, so the
// dumps of the two types cannot be compared with each other.
QString links(const Mftp::LinksByUsernameResult &l)
{
    return QStringList{l.displayName,
                       l.country,
                       l.host,
                       l.facebookLink,
                       l.faqLink,
                       l.supportLink,
                       l.supportEmail,
                       l.homePageLink,
                       l.upgradeLink,
                       l.changeCreditCardLink,
                       l.photosHost,
                       l.renewSubscriptionLink}
        .join(QLatin1Char('|'));
}

// Totals come first, then the folders, then the files, so a total that disagrees with the listed
// records can be seen in the dump.
QString modeList(const Mftp::ModeListResult &r)
{
    QString text = QStringLiteral("modelist{%1 %2 %3 %4 %5 %6")
                       .arg(r.fileCount)
                       .arg(r.fileBytes)
                       .arg(r.folderCount)
                       .arg(r.deletedFileCount)
                       .arg(r.deletedFileBytes)
                       .arg(r.deletedFolderCount);
    for (const Mftp::ModeListFolder &f : r.folders)
        text += QStringLiteral(" dir{%1 %2 %3}").arg(f.name, f.path, flag(f.deleted));
    for (const Mftp::File &f : r.files)
        text += QLatin1Char(' ') + file(f);
    return text + QLatin1Char('}');
}

// Writes the reader's counts and the expected ones next to each other, so a split that changes
// either shows up even when the lists are equal.
QString modeListStream(const Mftp::ModeListStreamResult &r)
{
    QString text = QStringLiteral("stream{%1 %2 %3 %4 %5 %6")
                       .arg(r.fileCount)
                       .arg(r.fileBytes)
                       .arg(r.folderCount)
                       .arg(r.expectedFiles)
                       .arg(r.expectedBytes)
                       .arg(r.expectedFolders);
    for (const QString &f : r.folders)
        text += QStringLiteral(" dir{%1}").arg(f);
    for (const Mftp::ModeListStreamFile &f : r.files)
        text += QStringLiteral(" f{%1 %2 %3 %4 %5 %6}")
                    .arg(f.path,
                         f.md5,
                         QString::number(f.size),
                         QString::number(f.cr),
                         QString::number(f.modified),
                         QString::number(f.created));
    return text + QLatin1Char('}');
}

QString readFileList(const QByteArray &data, int chunkSize)
{
    Mftp::FileListReader reader;
    // The result of feed() is not looked at and feeding goes on after an error, so the reader has
    // to cope with more data then. Records read before the fault are dumped too, and must not
    // depend on the split either.
    split(data, chunkSize, [&](const QByteArray &chunk) { reader.feed(chunk); });
    QString text = QStringLiteral("filelist{") + QString::number(reader.error().type());
    for (const Mftp::File &f : *reader.result())
        text += QLatin1Char(' ') + file(f);
    return text + QLatin1Char('}');
}

QString readModeList(const QByteArray &data, int chunkSize)
{
    Mftp::ModeListReader reader;
    // User name and folder callback are set before the first chunk, so that they apply to the
    // listing from its start.
    reader.setUserName(QStringLiteral("anna"));
    reader.addFolderCallback(&Mftp::toOwnSyncRoot);
    split(data, chunkSize, [&](const QByteArray &chunk) { reader.feed(chunk); });
    return QString::number(reader.error().type()) + modeList(*reader.result());
}

QString readModeListStream(const QByteArray &data, int chunkSize)
{
    Mftp::ModeListStreamReader reader;
    // Keeps what the last feed() returned. Empty data with a positive chunkSize is never fed and
    // stays false, so one feed of empty data must return false too if both dumps are to match.
    bool complete = false;
    split(data, chunkSize, [&](const QByteArray &chunk) { complete = reader.feed(chunk); });
    // The error type and the flag stand directly before the record: type 5 with a complete listing
    // would begin "51stream{".
    return QString::number(reader.error().type()) + flag(complete)
           + modeListStream(*reader.result());
}

QString readSharedFolderList(const QByteArray &data, int chunkSize)
{
    Mftp::SharedFolderListReader reader;
    // Set before feeding, as in readModeList(), with the same name for every split so that only
    // the chunk size varies between two dumps.
    reader.setUserName(QStringLiteral("anna"));
    split(data, chunkSize, [&](const QByteArray &chunk) { reader.feed(chunk); });
    QString text = QStringLiteral("shares{") + QString::number(reader.error().type());
    for (const Mftp::SharedFolderInfo &s : *reader.result())
        text += QLatin1Char(' ') + sharedFolder(s);
    return text + QLatin1Char('}');
}

} // namespace Dump
