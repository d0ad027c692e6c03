#pragma once

#include "download/browse/mwfile.h"
#include "download/browse/treeitem.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QXmlStreamReader>

#include <memory>

class MNetworkAccessManager;
class QTimer;

namespace mauth {
class store;
class token;
} // namespace mauth

// One remote search by name: asks the service for the files whose names
// match the search string, one page of at most `max` results from `first`
// on, and hands the records over in completedSearch, exactly once, unless
// the request was cancelled (stoprightnow), which reports nothing.
//
// Each parser runs on a thread of its own (run()), where it makes its token
// handle and its network access manager, so that the token callback, the
// reply and the parser share that thread. After its end (reported or
// cancelled) the parser deletes itself, and its thread ends with it. A
// request without progress for the request layer's idle limit (the token
// wait included) is aborted and reported as a failure, as is a reply body
// larger than a request's whole body may be.
//
// The records of completedSearch belong to whoever receives them; the
// context item (a search node asking for its next page) is not owned and
// only carried for the receiver.
class searchResultParser : public QObject
{
    Q_OBJECT

public:
    explicit searchResultParser(QObject *parent = nullptr);
    ~searchResultParser() override;

    void setSearchString(const QString &search) { m_searchString = search; }
    QString searchString() const { return m_searchString; }
    void setFirst(int first) { m_first = first; }
    int first() const { return m_first; }
    void setMax(int max) { m_max = max; }
    int max() const { return m_max; }
    void setContextItem(treeItem *item) { m_contextItem = item; }
    // Null once the node is gone.
    treeItem *contextItem() const { return m_contextItem; }

    // The address of a search: the service's address, "/" and the user name,
    // with "search", "first", "max" and "asc" in this order, every value
    // percent-encoded so that the text reaches the service as typed.
    static QUrl searchUrl(const QString &serverUrl,
                          const QString &user,
                          const QString &search,
                          int first,
                          int max);

    // Starts the parser on a new thread of its own; call once, on the
    // parser's thread, after connecting completedSearch and without a
    // parent.
    void run();

signals:
    void completedSearch(QList<MWFile *> files, bool ok, QString resultMessage);

public slots:
    void startParsing();
    void stoprightnow();
    void error(QNetworkReply::NetworkError code);
    void finished();
    void parseXml();

private:
    void sendRequest(const mauth::token &token);
    void idleTimeout();
    QString timeoutText() const;
    // Emits completedSearch and hands the results over.
    void complete(bool ok, const QString &message);
    void end();

    std::shared_ptr<mauth::store> m_store;
    bool m_started = false;
    QList<MWFile *> m_results;
    std::unique_ptr<MNetworkAccessManager> m_manager;
    QXmlStreamReader m_xml;
    QString m_searchString;
    QNetworkReply *m_reply = nullptr;
    int m_first = 0;
    int m_max = 100;
    QPointer<treeItem> m_contextItem;
    QTimer *m_idle = nullptr;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_ended = false;
};
