#include "mftp/download/downloadratecontroller.h"

#include <QTimer>

namespace Mftp {

DownloadRateController::DownloadRateController(QObject *parent)
    : QObject(parent)
{}

void DownloadRateController::setRate(qint64 rate)
{
    changeRate(rate);
}

void DownloadRateController::changeRate(qint64 rate)
{
    // The period timer is made by whichever call sets a rate first: a limit
    // without it would stall every limited download after its first budget.
    if (!m_period) {
        m_period = new QTimer(this);
        m_period->setInterval(500);
        connect(m_period, &QTimer::timeout, this, &DownloadRateController::newSecond);
        m_period->start();
    }
    m_rate = rate;
    m_limiting = rate != 0;
}

qint64 DownloadRateController::grant(qint64 requested, qint64)
{
    if (!m_limiting) {
        m_used += requested;
        return requested;
    }
    const qint64 remaining = m_rate / 2 - m_used;
    if (remaining <= 0)
        return 0;
    if (requested > remaining) {
        const qint64 granted = qMax<qint64>(remaining, 512);
        m_used += granted;
        return granted;
    }
    m_used += requested;
    return requested;
}

void DownloadRateController::addStarved(qint64 id)
{
    m_starved.insert(id);
}

void DownloadRateController::endRateControllerForId(qint64 id)
{
    m_starved.remove(id);
}

void DownloadRateController::newSecond()
{
    m_used = 0;
    emit starvedDownloadsGogo();
    emit otherDownloadsGogo();
}

} // namespace Mftp
