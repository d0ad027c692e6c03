#pragma once

#include <QObject>
#include <QSet>

class QTimer;

namespace Mftp {

// Limits the speed of downloads: a byte budget per half second, shared by
// every download that consults it, and signals when a new budget is there
// (first to the downloads that had to wait). Lives on its owner's thread;
// every call is made there, so nothing is locked.
class DownloadRateController : public QObject
{
    Q_OBJECT

public:
    explicit DownloadRateController(QObject *parent = nullptr);

    // Bytes per second, 0 for no limit. The first call of this or of
    // changeRate starts the period timer.
    void setRate(qint64 rate);
    qint64 rate() const { return m_rate; }
    // Bytes granted in the current half-second period.
    qint64 used() const { return m_used; }
    bool isLimiting() const { return m_limiting; }
    bool hasPeriodTimer() const { return m_period != nullptr; }
    bool isStarved(qint64 id) const { return m_starved.contains(id); }
    int starvedCount() const { return m_starved.size(); }
    // How many of `requested` bytes the download `id` may read now; 0 means
    // none until the next period.
    qint64 grant(qint64 requested, qint64 id);

public slots:
    void changeRate(qint64 rate);
    void addStarved(qint64 id);
    void endRateControllerForId(qint64 id);
    void newSecond();

signals:
    void starvedDownloadsGogo();
    void otherDownloadsGogo();

private:
    qint64 m_rate = 0;
    bool m_limiting = false;
    qint64 m_used = 0;
    QTimer *m_period = nullptr;
    QSet<qint64> m_starved;
};

} // namespace Mftp
