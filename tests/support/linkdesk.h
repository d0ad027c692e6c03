#pragma once

#include <QMutex>
#include <QString>

namespace TestSupport {

class TestService;

// The service's link catalogues: GET /rest/info/linksByUsername/<user> and
// /rest/info/linksByBrand/<customer group> answer a catalogue whose "host"
// is the one set here (empty: the element is left out) and whose support
// link names the route ("user" or "brand"). Made after the identity
// provider, its links-by-brand route wins over that one's. Every member
// may be called from any thread.
class LinkDesk
{
public:
    explicit LinkDesk(TestService &service);

    void setHost(const QString &host);
    QString host() const;

private:
    mutable QMutex m_mutex; // guards m_host
    QString m_host;
};

} // namespace TestSupport
