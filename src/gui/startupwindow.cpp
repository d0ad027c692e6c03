/*
 * Shows the start-up phases one at a time: a requested mode waits in m_pendingMode until timeout()
 * makes it the current one and showTexts() writes its titles. Waits are measured from
 * m_lastChange, and one single-shot timer serves setMode() and finish() alike. Progress can push a
 * waiting mode through early. Once closeNow() has run, m_closing turns further modes, progress and
 * timer shots into no-ops until the event loop deletes the window.
 */
#include "gui/startupwindow.h"

#include "foundation/log/logger.h"
#include "foundation/settings/settingstypes.h"
#include "foundation/timeutils.h"
#include "foundation/whitelabel.h"
#include "ui_startupwindow.h"

#include <QFont>

#include <utility>

namespace {

const Log::LoggerRef startupWindowLog("SUW");

// The panel's size; the veil around it covers the rest of the main window.
const QSize panelSize(640, 400);
// A mode stays on screen this long before the next one replaces it...
const qint64 minimumMs = 1500;
// ...except before the start-up ends.
const qint64 minimumBeforeDoneMs = 500;
// How long the current mode stays when a failure ends the start-up.
const qint64 minimumBeforeFinishMs = 1000;
// The first mode is applied at once: the last change lies this far back.
const qint64 longAgoMs = 1501 * 1000;

const int doneMode = static_cast<int>(StartupMode::Done);

} // namespace

StartupWindow::StartupWindow(QSize size, QWidget *parent, Clock clock)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::StartupWindow>())
    , m_clock(clock ? std::move(clock) : Clock(monotonic_msecs))
    , m_timer(this)
{
    // setupUi also connects on_label_2_linkActivated to label_2 by its name, so no connect call
    // for it appears here.
    m_ui->setupUi(this);
    // A main window smaller than the panel gets no negative margins.
    const QSize margin = (size - panelSize).expandedTo(QSize(0, 0));
    // A 1000 by 700 window leaves 360 by 300 around the panel: margins of 180 at the sides and 150
    // above and below.
    const int side = qRound(margin.width() / 2.0);
    const int topBottom = qRound(margin.height() / 2.0);
    m_ui->failframe->setContentsMargins(side, topBottom, side, topBottom);
    resize(size);

    m_ui->label->setText(tr("Launching %1").arg(WhiteLabel::instance()->productName()));
    m_ui->label_2->clear();
    m_ui->percent_label->clear();
    QFont titleFont = m_ui->label->font();
    titleFont.setPointSize(11);
    m_ui->label->setFont(titleFont);

    // elapsed() now starts at 1501000 ms, above each of the minimum times, so the first request
    // needs no timer.
    m_lastChange = m_clock() - longAgoMs;
    m_timer.setObjectName(QStringLiteral("modeTimer"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &StartupWindow::timeout);
}

// Defaulted here because the unique_ptr needs the complete Ui::StartupWindow to delete it.
StartupWindow::~StartupWindow() = default;

qint64 StartupWindow::elapsed() const
{
    return m_clock() - m_lastChange;
}

void StartupWindow::setMode(int mode)
{
    if (m_closing)
        return;
    // Shown first: a mode 6 applied at once below hides the window for good.
    show();
    if (mode == 0)
        return;
    // With 400 ms waited, mode 2 starts a timer of 1100 ms and mode 6 one of 100 ms.
    const qint64 minimum = mode == doneMode ? minimumBeforeDoneMs : minimumMs;
    const qint64 waited = elapsed();
    // Asking for the current mode again drops a waiting one, as timeout() then finds both modes
    // equal.
    m_pendingMode = mode;
    if (waited > minimum)
        timeout();
    else
        m_timer.start(static_cast<int>(minimum - waited));
}

void StartupWindow::finish()
{
    if (m_closing)
        return;
    // When the timer fires, timeout() applies this mode and showTexts() closes the window. After
    // 300 ms on screen the timer runs for another 700.
    m_pendingMode = doneMode;
    const qint64 waited = elapsed();
    if (waited >= minimumBeforeFinishMs)
        closeNow();
    else
        m_timer.start(static_cast<int>(minimumBeforeFinishMs - waited));
}

void StartupWindow::setProgress(const Count &completed, const Count &total)
{
    // The total is the divisor below, so zero or less must not get past here.
    if (m_closing || total.bytes <= 0)
        return;
    if (m_pendingMode != m_currentMode) {
        MLOG_TRACE(startupWindowLog,
                   QStringLiteral("Forced mode change %1 >> %2")
                       .arg(startup_mode_name(static_cast<StartupMode>(m_currentMode)),
                            startup_mode_name(static_cast<StartupMode>(m_pendingMode))));
        timeout();
        // The mode just applied may have been 6, which closes the window.
        if (m_closing)
            return;
    }
    // The cast comes before the division, which would otherwise drop the fraction: 1 of 3 bytes
    // gives 33.33%.
    const double percent = static_cast<double>(completed.bytes) / total.bytes * 100;
    m_ui->percent_label->setFont(QFont());
    m_ui->percent_label->setText(QStringLiteral("%1%").arg(percent, 0, 'f', 2));
}

void StartupWindow::timeout()
{
    if (m_closing || m_pendingMode == m_currentMode)
        return;
    m_currentMode = m_pendingMode;
    showTexts(m_currentMode);
    // Still a valid write after mode 6, since closeNow() only schedules the deletion.
    m_lastChange = m_clock();
}

void StartupWindow::on_label_2_linkActivated(const QString &link)
{
    // The link's target is a bare "#", so the current mode alone decides whether the click means
    // resume.
    Q_UNUSED(link)
    if (m_currentMode == static_cast<int>(StartupMode::Paused))
        emit resumed();
}

void StartupWindow::showTexts(int mode)
{
    const QString product = WhiteLabel::instance()->productName();
    switch (static_cast<StartupMode>(mode)) {
    case StartupMode::Connecting:
        m_ui->label->setText(tr("Launching %1").arg(product));
        break;
    case StartupMode::Migrating:
        m_ui->label->setText(tr("Patching client"));
        m_ui->label_2->setText(tr("This may take some time depending on the size of your backup"));
        break;
    case StartupMode::Maintenance:
        m_ui->label->setText(tr("Performing maintenance..."));
        m_ui->label_2->setText(
            tr("This may take up to an hour depending on the size of your backup"));
        break;
    case StartupMode::Confirm:
        m_ui->label->setText(tr("Confirming backup..."));
        m_ui->label_2->setText(
            tr("This may take up to an hour depending on the size of your backup"));
        break;
    case StartupMode::Paused:
        m_ui->label->setText(tr("%1 was started as paused").arg(product));
        // The link's tags come in as arguments, so a translation only has to place %1 and %2.
        m_ui->label_2->setText(tr("Backup will not continue until you %1 resume %2")
                                   .arg(QStringLiteral("<a href=\"#\">"), QStringLiteral("</a>")));
        break;
    case StartupMode::NewVersion:
        m_ui->label->setText(tr("Downloading new version of %1. please wait").arg(product));
        break;
    case StartupMode::Done:
        closeNow();
        break;
    default:
        // Modes above 6 change no text.
        break;
    }
}

void StartupWindow::closeNow()
{
    m_closing = true;
    m_timer.stop();
    hide();
    // The call may come from m_timer's own signal, and the timer is a member: deleting at once
    // would destroy it while it is still emitting.
    deleteLater();
}
