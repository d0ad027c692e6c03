#pragma once

#include "sync/core/transforms/transform.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace transforms {

// How a path relates to a pending transform, the first that holds of:
// 6 equal to its transformed path, 5 equal to its path, 4 under its
// transformed path, 2 under its path, 3 parent of its transformed path,
// 1 parent of its path; 0 none. "Under" and "parent" at a "/" boundary.
enum Relation : int {
    NoRelation = 0,
    ParentOfPath = 1,
    UnderPath = 2,
    ParentOfTransformed = 3,
    UnderTransformed = 4,
    EqualsPath = 5,
    EqualsTransformed = 6,
};
using Match = QPair<int, transform_ptr>;

// The relation of path to the first transform of the list that it has one
// with, and that transform; (0, the empty transform) when none.
Match find_relation(const QList<transform_ptr> &list, const QString &path);

// The local transforms that failed when first applied, kept until they
// succeed or a change makes them moot, and retried every RetryMs and on
// request. Tells listeners (the error window's model) of each transform that
// enters (added) or leaves (removed) it, always after its mutex is released.
//
// One instance for the process (instance()), made on the GUI thread by the
// sync front object and moved by it to the sync thread, where the intake and
// the full confirmation call it and where its retry timer and the retry
// slot run: the window's retry is a queued call. All its members may be
// called from any thread; the mutex guards the list.
class index : public QObject
{
    Q_OBJECT

public:
    static constexpr int RetryMs = 30000;

    // The process's index, made on the first call and never destroyed.
    static std::shared_ptr<index> instance();

    explicit index(QObject *parent = nullptr);

    // The relation of path to the filed transforms (see find_relation).
    Match find(const QString &path) const;
    // Files a transform unless (never a refused one) the path lies under (2), is a parent of the
    // transformed path of (3) or equals the path of (5) one filed already.
    // As the parent of filed ones (1) it takes their place: removed for
    // each. A filed transform is announced with added and starts the retry
    // timer. The empty transform is never filed.
    void add(const transform_ptr &tr);
    // Drops the transforms whose path lies under path (removed for each) and
    // answers their number; one at path itself stays.
    int removeUnder(const QString &path);
    // Drops that transform (removed) when it is filed; false when it is not.
    bool remove(const transform_ptr &tr);
    // Follows a move of a folder: renamePrefix of every filed transform;
    // the number changed.
    int renamePrefix(const QString &oldPrefix, const QString &newPrefix);

    // A name the engine keeps out of the sync for good (one this computer
    // or the service cannot hold, the second name of a letter-case pair, a
    // name that is not valid UTF-8): logged at WARN and told to listeners
    // (reported, a row of the synchronisation errors' list with the text
    // the user reads) once per path and text; true the first time.
    bool report(const QString &path, const QString &text);
    // Forgets the reports of path and below, so that a name kept out once
    // more (after the user renamed it back, say) is told again.
    void forgetReports(const QString &path);
    // The number of reports told so far.
    int reported() const;
    // Whether path itself was reported with a text that begins with `start`.
    bool wasReported(const QString &path, const QString &start) const;

    // The filed transforms, in the order they were filed.
    QList<transform_ptr> filed() const;
    // Connects added and removed to the model's slots of the same names and
    // signatures, queued; false (and nothing connected) when the model lacks
    // them. The model stays on its own thread.
    bool attach(QObject *model);

    // Tests shorten the retry period; set before the first add.
    void setRetryInterval(int ms) { m_retryMs = ms; }
    int retryInterval() const { return m_retryMs; }
    bool isRetrying() const { return m_timerStarted.load(); }

signals:
    void added(transforms::transform_ptr tr);
    void removed(transforms::transform_ptr tr);
    // A name kept out (report): text the path, detail what the user reads.
    void keptOut(transforms::blockerror_ptr report);

public slots:
    // Tries every filed transform again (tr is not looked at); runs on this
    // object's thread whatever thread calls it.
    void retry(transforms::transform_ptr tr);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // Applies every filed transform; the resolved leave the list, then their
    // callbacks run and removed is emitted for each, outside the mutex.
    void resolve();
    // Starts the repeating retry timer once, in this object's thread.
    void startRetrying();

    mutable QMutex m_mutex; // guards m_transforms
    QList<transform_ptr> m_transforms;
    // The texts of the reports told, by path; under m_mutex.
    QHash<QString, QStringList> m_reports;
    int m_reportCount = 0; // under m_mutex
    std::atomic<bool> m_timerStarted{false};
    int m_timer = -1; // this object's thread only
    int m_retryMs = RetryMs;
};

} // namespace transforms
