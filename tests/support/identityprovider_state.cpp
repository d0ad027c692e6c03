// The identity provider's sign-ins kept on disk: a program signed in to the
// standalone test service stays signed in when the service is killed and
// started again on its folder.
#include "support/identityprovider.h"
#include "support/statefile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace TestSupport {

namespace {

// A template because Grant is private to IdentityProvider: the type cannot be named here, but it
// can be deduced from the map passed in. Inactive grants are written as well, so a revoked token
// is still known as inactive after a restart.
template<typename Grant>
QJsonObject grantsJson(const QHash<QString, Grant> &grants)
{
    QJsonObject object;
    for (auto it = grants.cbegin(); it != grants.cend(); ++it)
        object.insert(it.key(),
                      QJsonObject{{QStringLiteral("client"), it->client},
                                  {QStringLiteral("user"), it->user},
                                  {QStringLiteral("scope"), it->scope},
                                  {QStringLiteral("legacy"), it->legacy},
                                  {QStringLiteral("active"), it->active}});
    return object;
}

template<typename Grant>
QHash<QString, Grant> grantsOf(const QJsonObject &object)
{
    QHash<QString, Grant> grants;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonObject grant = it.value().toObject();
        // The values are positional and must follow the order of Grant's fields. A missing
        // "active" reads as false, although a fresh Grant starts active.
        grants.insert(it.key(),
                      {grant.value(QStringLiteral("client")).toString(),
                       grant.value(QStringLiteral("user")).toString(),
                       grant.value(QStringLiteral("scope")).toString(),
                       grant.value(QStringLiteral("legacy")).toBool(),
                       grant.value(QStringLiteral("active")).toBool()});
    }
    return grants;
}

} // namespace

bool IdentityProvider::setStateFile(const QString &path, QString *error)
{
    // The lock spans reading, replacing and the first save, so no request sees half-loaded grants.
    QMutexLocker locker(&m_mutex);
    QJsonObject state;
    if (!readStateFile(path, &state, error))
        return false;
    // A non-empty state replaces both token maps rather than merging with them; an empty one
    // leaves memory as it is.
    if (!state.isEmpty()) {
        m_refreshTokens = grantsOf<Grant>(state.value(QStringLiteral("refresh")).toObject());
        m_accessTokens = grantsOf<Grant>(state.value(QStringLiteral("access")).toObject());
        m_serial = quint64(state.value(QStringLiteral("serial")).toDouble());
    }
    // Set only after a successful read, so a failure keeps the earlier file in use.
    m_stateFile = path;
    saveLocked();
    return true;
}

// Takes the mutex itself, which is not recursive: a caller that already holds it would deadlock.
Reply IdentityProvider::kept(const Reply &reply) const
{
    QMutexLocker locker(&m_mutex);
    saveLocked();
    return reply;
}

void IdentityProvider::saveLocked() const
{
    // Without a state file the sign-ins live in memory only.
    if (m_stateFile.isEmpty())
        return;
    // JSON numbers are doubles, so the serial survives exactly up to 2^53.
    const QJsonObject state{{QStringLiteral("refresh"), grantsJson(m_refreshTokens)},
                            {QStringLiteral("access"), grantsJson(m_accessTokens)},
                            {QStringLiteral("serial"), double(m_serial)}};
    if (!replaceFile(m_stateFile, QJsonDocument(state).toJson(QJsonDocument::Compact)))
        qWarning("identity provider: cannot write %s", qUtf8Printable(m_stateFile));
}

} // namespace TestSupport
