/*
 * Holds one shared folder and moves it between a database row, a byte form and plain text.
 * fromBytes and toBytes must handle the same fields in the same order under the same stream
 * version, and fromRecord can split the member text that membersText writes. == and qHash look at
 * the two paths alone, while != also looks at the members and the share id, so the two operators
 * answer different questions.
 */
#include "sync/core/records/sharedfolder.h"

#include <QDataStream>
#include <QSqlRecord>
#include <QVariant>

namespace MSync {

namespace {

// The dotfile's stream version is fixed here, so that a later Qt cannot
// change the byte form.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_15;

} // namespace

// localPath comes before remotePath here, while the fields and the byte form have the remote path
// first; both are QStrings, so a swap would compile without a warning.
SharedFolder::SharedFolder(const QString &shareId,
                           const QString &localPath,
                           const QString &remotePath,
                           const QString &owner,
                           const QStringList &members)
    : m_valid(true)
    , m_shareId(shareId)
    , m_remotePath(remotePath)
    , m_localPath(localPath)
    , m_owner(owner)
    , m_members(members)
{}

SharedFolder &SharedFolder::operator=(const SharedFolder &other)
{
    m_valid = other.m_valid;
    m_shareId = other.m_shareId;
    m_remotePath = other.m_remotePath;
    m_localPath = other.m_localPath;
    m_members = other.m_members;
    return *this;
}

SharedFolder SharedFolder::fromRecord(const QSqlRecord &row)
{
    const auto text = [&row](const char *name) {
        return row.value(QLatin1String(name)).toString();
    };
    // membersText starts with a separator, so ";a;b" splits into an empty part, "a" and "b";
    // skipping empty parts leaves the two members.
    return SharedFolder(text("mwc_shareid"),
                        text("mwc_localpath"),
                        text("mwc_remotepath"),
                        text("mwc_owner"),
                        text("mwc_members").split(QLatin1Char(';'), Qt::SkipEmptyParts));
}

SharedFolder SharedFolder::fromBytes(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    SharedFolder folder;
    in >> folder.m_shareId >> folder.m_remotePath >> folder.m_localPath >> folder.m_owner;
    // Too little data sets the status, so a share cut off inside the four texts is dropped whole;
    // from here on, short data costs members only.
    if (in.status() != QDataStream::Ok)
        return SharedFolder();
    folder.m_valid = true;
    qint32 count = 0;
    in >> count;
    // The count comes from the file: members are read while data lasts,
    // never reserved ahead.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        QString member;
        in >> member;
        // A member cut off half way is not appended: a count of 3 with whole data for two gives a
        // valid share with two members.
        if (in.status() != QDataStream::Ok)
            break;
        folder.m_members.append(member);
    }
    return folder;
}

QByteArray SharedFolder::toBytes() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << m_shareId << m_remotePath << m_localPath << m_owner;
    out << qint32(m_members.size());
    for (const QString &member : m_members)
        out << member;
    return bytes;
}

bool SharedFolder::operator==(const SharedFolder &other) const
{
    return m_localPath == other.m_localPath && m_remotePath == other.m_remotePath;
}

bool SharedFolder::operator!=(const SharedFolder &other) const
{
    // Two shares with equal paths, one with member "a" and one with "a" and "b", are both == and
    // !=. The order of the members counts too.
    return m_members != other.m_members || m_shareId != other.m_shareId
           || m_localPath != other.m_localPath || m_remotePath != other.m_remotePath;
}

QString SharedFolder::membersText() const
{
    QString text;
    for (const QString &member : m_members)
        text += QLatin1Char(';') + member;
    return text;
}

bool SharedFolder::addMember(const QString &name)
{
    if (m_members.contains(name))
        return false;
    m_members.append(name);
    return true;
}

bool SharedFolder::removeMember(const QString &name)
{
    // The constructor and the readers take member lists as they come, so a name may stand there
    // twice although addMember refuses that.
    return m_members.removeAll(name) > 0;
}

QPair<QString, QString> SharedFolder::localPathAndName() const
{
    return qMakePair(m_localPath, m_localPath.mid(m_localPath.lastIndexOf(QLatin1Char('/')) + 1));
}

bool SharedFolder::setPaths(const QString &localPath, const QString &remotePath)
{
    m_localPath = localPath;
    m_remotePath = remotePath;
    return true;
}

QString SharedFolder::toString() const
{
    // The arg call with several arguments fills all places in one pass, so a "%1" inside a path is
    // not replaced in turn.
    return QStringLiteral("%1 - %2 - %3 - %4 - %5")
        .arg(m_localPath, m_remotePath, m_owner, membersText(), m_shareId);
}

uint qHash(const SharedFolder &folder, uint seed)
{
    // May use no field that == leaves out: with the members mixed in, two equal shares could get
    // different hashes and both stay in a set.
    return qHash(folder.remotePath(), seed) ^ qHash(folder.localPath(), seed);
}

} // namespace MSync
