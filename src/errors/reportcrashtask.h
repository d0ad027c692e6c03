#pragma once

#include "errors/crashreporter.h"
#include "mftp/mftptask.h"

#include <QPointer>

class CrashWidgetContainer;
class QThread;

namespace MFTP {

// Finds the program's crash dumps, logs and databases and, when there is
// something to offer, asks the user in the consent window and uploads what
// the user keeps to the maintenance host. Created and started on the GUI
// thread; the consent window is moved to the window thread. Ends with
// exactly one completed() (result: true when nothing had to be sent or the
// upload succeeded) and deletes itself afterwards.
class ReportCrashTask : public MftpTask
{
    Q_OBJECT

public:
    ReportCrashTask(MNetworkAccessManager *manager,
                    const QString &appDataDir,
                    QThread *windowThread,
                    bool force,
                    bool offerOnAnyFile,
                    QObject *parent = nullptr);

    // The flag handed to the reporter before the search.
    void set(bool flag) { m_reporterFlag = flag; }

    bool start() override;
    QString name() const override { return QStringLiteral("CrashReportTask"); }

    Crashreporter::Reporter &reporter() { return m_reporter; }

public slots:
    void do_upload(Crashreporter::FullReport report);
    void abort_requested();
    void report_finished(Error err);

private:
    Crashreporter::Reporter m_reporter;
    QThread *m_windowThread;
    bool m_reporterFlag = false;
    bool m_offerOnAnyFile;
    bool m_force;
    QPointer<CrashWidgetContainer> m_container;
    bool m_containerCutOff = false;
};

} // namespace MFTP
