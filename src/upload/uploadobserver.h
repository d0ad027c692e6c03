#pragma once

#include "foundation/count.h"
#include "upload/uploaddata.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace mupl {

using bytagcount = QHash<tag_t, std::pair<Count, Count>>;

// The process-wide record of uploads in progress: one observation per local
// path (its own ids, first 1) and the completed and total counts per tag,
// every change announced by a signal. Lives on, and is called only on, the
// engine thread; consumers on other threads listen through mupl::observer.
class uploadobserver : public QObject, public std::enable_shared_from_this<uploadobserver>
{
    Q_OBJECT

public:
    struct Observation
    {
        QString path;
        int id = 0;
        Action action = None;
        qint64 total = 0;
        qint64 completed = 0;
    };

    uploadobserver();

    void add_total(tag_t tag, const Count &count);
    void observe(const QString &path, Action action, qint64 size);
    void update(const QString &path, Action action, qint64 completed, qint64 total);
    // A file of the tag ended well; stored: the service made a new version
    // of it (false when it held those bytes at the path already).
    void count_completed(tag_t tag, const Count &count, bool stored = true);
    void count_failed(tag_t tag, const Count &count);
    void remove(const QString &path);

signals:
    void completed(Count total);
    // The tag's completed count reached its total; stored counts the files
    // the service stored as new versions since the tag's last completion,
    // which the files it held already complete without being counted.
    void completed_tag(mupl::tag_t t, Count stored);
    void counts(Count completed, Count total);
    void tags(mupl::tag_t t, Count completed, Count total);
    void added(mupl::upload_id_t id, QString path, mupl::Action action, qint64 size);
    void updated(mupl::upload_id_t id, mupl::Action action, qint64 completed, qint64 total);
    void removed(mupl::upload_id_t id);

private:
    std::pair<Count, Count> sums() const;
    void emitSums();
    // Fires when every tag is complete and something was: announces it and
    // sets every tag's counts back to zero.
    bool allDone();

    std::atomic<int> m_lastId{0};
    QHash<QString, int> m_idByPath;
    QHash<int, std::shared_ptr<Observation>> m_observations;
    std::shared_ptr<bytagcount> m_counts;
    // Per tag, the files stored as new versions and not yet announced by
    // completed_tag.
    QHash<tag_t, Count> m_stored;
};

// A consumer's view of the process-wide observer: made on the consumer's
// thread, it receives every announcement there (queued) and hands it to the
// callbacks the consumer assigned. Callbacks must not be empty functions.
class observer : public QObject, public std::enable_shared_from_this<observer>
{
    Q_OBJECT

public:
    explicit observer(const std::shared_ptr<uploadobserver> &source);
    ~observer() override;

    std::function<void(int, QString, mupl::Action, qint64)> on_added;
    std::function<void(int, mupl::Action, qint64, qint64)> on_updated;
    std::function<void(int)> on_removed;
    std::function<void(Count, Count)> on_counts;
    std::function<void(int, Count, Count)> on_tags;

signals:
    void completed(mupl::tag_t t, Count completed);

public slots:
    void tags(mupl::tag_t t, Count completed, Count total);
    void counts(Count completed, Count total);
    void added(mupl::upload_id_t id, QString path, mupl::Action action, qint64 size);
    void updated(mupl::upload_id_t id, mupl::Action action, qint64 completed, qint64 total);
    void removed(mupl::upload_id_t id);

private:
    std::vector<QMetaObject::Connection> m_connections;
};

// Registers the pipeline's types with the meta-type system; again is harmless.
void register_types();

} // namespace mupl
