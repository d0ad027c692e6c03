// The location of the restore: its checks (exists, outside the sync folder,
// room for the job), its edits and the folder dialog.
#include "foundation/filesystem.h"
#include "foundation/settings/mwsettings.h"
#include "gui/restore/mwdownloadwizardcontinue.h"
#include "ui_mwdownloadwizardcontinue.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

namespace {

// A missing location or the sync folder is checked again this often, up to
// retryLimit times after each edit: the folder may yet appear.
const int retryMs = 250;
const int retryLimit = 20;
// Typing waits this long before the location is checked.
const int typingDelayMs = 1000;
const qint64 missing = -2;
const double gib = 1024.0 * 1024.0 * 1024.0;

QString checkIcon()
{
    return QStringLiteral(":/images/non-wl-images/misc/check_icon_24.png");
}

QString errorIcon()
{
    return QStringLiteral(":/images/non-wl-images/misc/error_icon_24.png");
}

// The folder the user picked with every link on its way resolved, once,
// now: the restore refuses a link at its folder, and the user sees the
// folder that is written to. A part not made yet is kept as written below
// the deepest folder there is.
QString realFolder(const QString &picked)
{
    const QString cleaned = QDir::cleanPath(picked);
    if (!QDir::isAbsolutePath(cleaned))
        return picked;
    QString existing = cleaned;
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return picked;
    return real == QLatin1String("/") && !rest.isEmpty() ? rest : real + rest;
}

} // namespace

QString mwDownloadWizardContinue::location() const
{
    // cleanPath drops trailing and doubled "/" but keeps the root's; a link
    // on the way is resolved (the edit shows it so once editing ends).
    return QDir::cleanPath(realFolder(m_ui->choseLocationUri->text()));
}

void mwDownloadWizardContinue::triggerDelayedUpdateOfSpace()
{
    if (m_spaceTimer)
        m_spaceTimer->stop();
    m_retryTimer->stop();
    const QString folder = location();
    const QString sync = MWSettings::instance()->syncLocalLocation();
    const QString syncFolder = sync.isEmpty() ? QString() : QDir::cleanPath(sync);
    ++m_retryCounter;

    if (QDir::isAbsolutePath(folder) && is_directory(folder))
        m_freeBytes = m_freeSpace ? m_freeSpace(folder) : -1;
    else
        m_freeBytes = missing;

    QString message;
    if (!syncFolder.isEmpty() && (folder == syncFolder || is_path_inside(syncFolder, folder))) {
        message = tr("Cannot download into sync folder");
        m_spaceOk = false;
    } else if (m_freeBytes == missing) {
        message = tr("The location does not exist. Cannot calculate avaliable space...");
        m_spaceOk = false;
    } else if (m_freeBytes < 0) {
        message = tr("Error getting disk space from system");
        m_spaceOk = false;
    } else {
        message = tr("Space avaliable at chosen location %1 GB")
                      .arg(QString::number(m_freeBytes / gib, 'f', 2));
        m_spaceOk = true;
    }

    if (m_spaceOk && !m_foldersLoaded) {
        // setFolderList runs the check again.
        m_ui->spaceAvaliableValue->setText(tr("Waiting for database..."));
        setStartEnabled(false);
        return;
    }
    m_ui->spaceAvaliableValue->setText(message);
    updateSpaceStatus();
    if (!m_spaceOk && m_retryCounter < retryLimit)
        m_retryTimer->start(retryMs);
}

void mwDownloadWizardContinue::updateSpaceStatus()
{
    if (!m_ready) {
        setStartEnabled(false);
        return;
    }
    QLabel *icon = m_ui->spaceAvaliableStatusIconLabel;
    // Start needs more free bytes than the job brings.
    const bool good = m_spaceOk && m_foldersLoaded && !m_failed && m_freeBytes > m_bytes;
    icon->setPixmap(QPixmap(good ? checkIcon() : errorIcon()));
    icon->show();
    setStartEnabled(good);
    if (good)
        MWSettings::instance()->setLastDownloadLocation(location());
}

void mwDownloadWizardContinue::setStartEnabled(bool enabled)
{
    m_ui->startDownloadButton->setEnabled(enabled && m_ready && !m_failed);
}

void mwDownloadWizardContinue::startDelayedUpdateOfSpace()
{
    if (!m_spaceTimer) {
        m_spaceTimer = new QTimer(this);
        m_spaceTimer->setObjectName(QStringLiteral("spaceTimer"));
        m_spaceTimer->setSingleShot(true);
        connect(m_spaceTimer,
                &QTimer::timeout,
                this,
                &mwDownloadWizardContinue::triggerDelayedUpdateOfSpace);
    }
    if (!m_spaceTimer->isActive()) {
        m_ui->spaceAvaliableValue->setText(tr("Calculating avaliable space..."));
        m_ui->spaceAvaliableStatusIconLabel->hide();
    } else {
        m_spaceTimer->stop();
    }
    m_spaceTimer->start(typingDelayMs);
    // Start stays as it can be: a click before the check runs it at once
    // (on_startDownloadButton_clicked), so one click after typing starts.
    setStartEnabled(m_foldersLoaded);
}

void mwDownloadWizardContinue::on_choseLocationUri_textEdited(const QString &text)
{
    Q_UNUSED(text)
    m_retryTimer->stop();
    startDelayedUpdateOfSpace();
    m_retryCounter = 0;
}

void mwDownloadWizardContinue::on_choseLocationUri_editingFinished()
{
    const QString real = realFolder(m_ui->choseLocationUri->text());
    if (real != m_ui->choseLocationUri->text())
        m_ui->choseLocationUri->setText(real);
    m_retryCounter = 0;
    triggerDelayedUpdateOfSpace();
}

void mwDownloadWizardContinue::on_choseLocationChangeButton_clicked()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this,
                                          tr("Choose a folder to save the download in"),
                                          m_ui->choseLocationUri->text(),
                                          QFileDialog::ShowDirsOnly
                                              | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty() || !is_directory(folder))
        return;
    m_ui->choseLocationUri->setText(realFolder(folder));
    m_retryCounter = 0;
    triggerDelayedUpdateOfSpace();
}
