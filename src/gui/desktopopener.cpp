/*
 * Takes over the addresses given to QDesktopServices and hands each to the opener inside its own
 * shell process. install routes the schemes to open; open starts the shell without waiting for the
 * opener, and the process's signals bring the result later. Exit status 0 brings no box, while a
 * failed start or any other end goes to report, which logs it, emits failed and shows one. Each
 * shell is deleted after its one result; the destructor ends those still running.
 */
#include "gui/desktopopener.h"

#include "foundation/log/logger.h"
#include "foundation/whitelabel.h"
#include "gui/tray/redirectpage.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>

namespace {

const Log::LoggerRef desktopOpenerLog("MW");

const char *const Schemes[] = {"file", "http", "https", "mailto"};

// $1 the opener, $2 the address. The opener's status once it ends, or 0
// when it still runs after the wait (then it stays, a child of init).
const char *const Script = "\"$1\" \"$2\" & opener=$!\n"
                           "tries=0\n"
                           "while kill -0 \"$opener\" 2>/dev/null; do\n"
                           "    [ \"$tries\" -ge \"$3\" ] && exit 0\n"
                           "    sleep 0.1\n"
                           "    tries=$((tries + 1))\n"
                           "done\n"
                           "wait \"$opener\"\n";

} // namespace

DesktopOpener::DesktopOpener(QObject *parent)
    : QObject(parent)
{}

DesktopOpener::~DesktopOpener()
{
    for (const auto scheme : Schemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    // The shells end here, quietly; an opener they started stays.
    for (QProcess *shell : findChildren<QProcess *>()) {
        // Without this the kill would arrive as a failed opening and put up a box.
        shell->disconnect(this);
        if (shell->state() != QProcess::NotRunning) {
            shell->kill();
            shell->waitForFinished(1000);
        }
    }
}

void DesktopOpener::install()
{
    // Qt calls the slot by this name, so open must keep its name and its QUrl parameter.
    for (const auto scheme : Schemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
}

QString DesktopOpener::shownAddress(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
}

void DesktopOpener::open(const QUrl &url)
{
    // A local path goes as it is; another address goes percent-encoded, which leaves only ASCII,
    // so fromLatin1 loses nothing.
    const QString address =
        url.isLocalFile() ? url.toLocalFile() : QString::fromLatin1(url.toEncoded());
    auto *shell = new QProcess(this);
    shell->setProcessChannelMode(QProcess::MergedChannels);
    connect(shell, &QProcess::errorOccurred, this, [this, shell, url](QProcess::ProcessError e) {
        // Only a failed start is handled here, as no finished signal follows it; a crash also
        // brings finished and would be reported twice.
        if (e != QProcess::FailedToStart)
            return;
        report(url, shell->errorString());
        shell->deleteLater();
    });
    connect(shell,
            qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
            this,
            [this, shell, url](int code, QProcess::ExitStatus status) {
                const QString said = QString::fromLocal8Bit(shell->readAll()).trimmed();
                if (!said.isEmpty())
                    MLOG_INFO(desktopOpenerLog, QStringLiteral("%1: %2").arg(m_program, said));
                // Status 0 means the opener succeeded or still ran after the wait. A missing
                // opener shows up here, not as FailedToStart, since the shell itself did start.
                if (status != QProcess::NormalExit || code != 0) {
                    report(url,
                           said.isEmpty() ? tr("%1 ended with status %2").arg(m_program).arg(code)
                                          : said);
                }
                shell->deleteLater();
            });
    // The words after the script are $0 to $3: sh, the program, the address and the number of
    // tries, 5000 / 100 = 50 waits of 0.1 s. As a parameter, the address is not read as shell
    // text.
    shell->start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QString::fromLatin1(Script),
                  QStringLiteral("sh"),
                  m_program,
                  address,
                  QString::number(WaitMs / 100)});
}

void DesktopOpener::report(const QUrl &url, const QString &reason)
{
    // A web page goes to the browser through a short-lived local page that
    // may hold a login token: the user is told of the page it stands for,
    // without the token, and the local page goes at once.
    const QString local = url.isLocalFile() ? url.toLocalFile() : QString();
    const QUrl page = local.isEmpty() ? QUrl() : MTray::redirectPageAddress(local);
    if (!page.isEmpty())
        MTray::removeRedirectPage(local);
    const bool folder = url.isLocalFile() && page.isEmpty();
    const QString shown = shownAddress(page.isEmpty() ? url : page);
    MLOG_WARN(desktopOpenerLog,
              QStringLiteral("The desktop could not open %1; open it by hand").arg(shown));
    emit failed(url, reason);
    auto *box = new QMessageBox(QMessageBox::Warning,
                                WhiteLabel::instance()->productName(),
                                folder ? tr("The desktop could not open this folder.")
                                       : tr("The desktop could not open this page."),
                                QMessageBox::Ok);
    box->setObjectName(QStringLiteral("openFailedBox"));
    box->setInformativeText(tr("Open it by hand:\n%1").arg(shown));
    box->setDetailedText(reason);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The box has no parent and show() does not block, so closing it is what deletes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}
