/*
 * Turns a selection of remote files and folders into a restore job and hands it on once the user
 * has confirmed a local folder. prepare sorts the selection into folder requests and single files
 * and gives them to a parser on a second thread; its queued signals update the counts and at last
 * bring the job. Start needs m_ready and no m_failed, while m_closed marks that the user's choice
 * has been made, so that closedByUser goes out once. After Start the hidden panel waits for the
 * parser's stopped signal before passing the job on.
 */
#include "gui/restore/mwdownloadwizardcontinue.h"

#include "download/browse/treeitem.h"
#include "download/browse/treemodel.h"
#include "foundation/appdata.h"
#include "foundation/filesystem.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/text.h"
#include "gui/guiresources.h"
#include "managers/messages/jobmanagermessage.h"
#include "mftp/clientidentity.h"
#include "ui_mwdownloadwizardcontinue.h"

#include <QAction>
#include <QDebug>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

namespace {

const Log::LoggerRef mwDownloadWizardContinueLog("MDLWC");

// The panel's size; the dim layer covers the rest of the main window.
const QSize wizardPanelSize(640, 400);
const int animationMs = 200;

} // namespace

mwDownloadWizardContinue::mwDownloadWizardContinue(treeModel *model,
                                                   const QModelIndexList &selection,
                                                   QSize size,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::mwDownloadWizardContinue>())
    , m_model(model)
    , m_selection(selection)
    , m_freeSpace(free_disk_space)
{
    initGuiResources();
    // Queued signals between threads can carry only argument types known to Qt's meta type system.
    JobmanagerMessage::registerMetaTypes();
    m_ui->setupUi(this);
    m_ui->cancelButton->setText(tr("Cancel"));
    m_ui->startDownloadButton->setText(tr("Start download"));
    m_ui->statusLabelValue->setText(tr("Waiting for server"));
    m_ui->statusLabelValueHeader->setText(tr("Preparing download"));
    m_ui->spaceAvaliableStatusIconLabel->hide();

    // A main window smaller than the panel gets no negative margins.
    const QSize margin = (size - wizardPanelSize).expandedTo(QSize(0, 0));
    // Half the spare room goes to each side: a 1000 x 700 window leaves 360 x 300, so the margins
    // are 180 and 150.
    const int side = qRound(margin.width() / 2.0);
    const int topBottom = qRound(margin.height() / 2.0);
    m_ui->failframe->setContentsMargins(side, topBottom, side, topBottom);
    resize(size);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("retryTimer"));
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { triggerDelayedUpdateOfSpace(); });

    m_ui->choseLocationUri->setText(MWSettings::instance()->lastDownloadLocation());
    // Setting the text from code does not emit textEdited, so the first check is asked for here.
    triggerDelayedUpdateOfSpace();

    m_ui->startDownloadButton->setEnabled(false);
    m_ui->checkBox->hide();

    auto *escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(escape, &QAction::triggered, this, &mwDownloadWizardContinue::on_cancelButton_clicked);
    addAction(escape);
}

mwDownloadWizardContinue::~mwDownloadWizardContinue()
{
    // Gone with the main window: the parser must not keep its job file.
    if (!m_closed)
        emit closedByUser(false);
}

void mwDownloadWizardContinue::setFolderList(const QStringList &folders)
{
    m_folders = folders;
    // Only the first list can start a check, and only if the location's space was already found
    // good; a later list just replaces the stored one.
    const bool waiting = !m_foldersLoaded && m_spaceOk;
    m_foldersLoaded = true;
    // A check that waited for the list runs now.
    if (waiting)
        triggerDelayedUpdateOfSpace();
}

void mwDownloadWizardContinue::setFreeSpaceReader(FreeSpaceReader reader)
{
    m_freeSpace = std::move(reader);
}

void mwDownloadWizardContinue::forceIntermediatePath(QString bp)
{
    m_intermediatePath = bp;
}

void mwDownloadWizardContinue::prepare()
{
    // Call this once per panel: each call makes another parser and thread. The parser is filled
    // while it still belongs to this thread, then moved, connected and started, in that order.
    m_ui->choseLocationChangeButton->setText(tr("Change"));
    m_ui->choseLocationLabel->setText(tr("Choose where to save your download:"));
    m_ready = false;

    QStringList folders;
    QStringList deletedRoots;
    QList<SyncManagerMessage::SyncFile> files;
    for (const QModelIndex &index : qAsConst(m_selection)) {
        const treeItem *item = m_model ? m_model->itemAt(index) : nullptr;
        // Skips rows the model no longer resolves and the link to the parent folder.
        if (!item || item->isParentLink())
            continue;
        const QString path = QLatin1Char('/') + item->remotePath();
        if (item->isDeleted() || item->isInTrash()) {
            if (item->isFile()) {
                MLOG_TRACE(mwDownloadWizardContinueLog,
                           QStringLiteral("Including deleted file %1").arg(item->remotePath()));
            } else {
                MLOG_TRACE(mwDownloadWizardContinueLog,
                           QStringLiteral("Including deleted files in %1").arg(item->remotePath()));
                // A deleted folder is recorded here and also falls through to the folder list
                // below, so its change log is requested as well.
                deletedRoots.append(path);
            }
        }
        if (!item->isFile()) {
            folders.append(path);
            continue;
        }
        // A revision row takes its remote path from the file above it, but its revision number,
        // size and checksum from itself.
        const treeItem *file = item->isRevision() && item->parentItem() ? item->parentItem() : item;
        SyncManagerMessage::SyncFile single;
        single.name = item->name();
        single.remotepath = QLatin1Char('/') + file->remotePath();
        single.revision = item->revisionNumber32();
        single.size = item->size();
        single.md5 = item->md5();
        single.modified = qint32(item->modified());
        single.created = qint32(item->created());
        single.state = SyncManagerMessage::SyncFile::Completed;
        files.append(single);
    }

    m_ui->startDownloadButton->setEnabled(false);

    MWSettings *settings = MWSettings::instance();
    // Made without a parent, since Qt refuses to move an object that has one to another thread.
    m_parser =
        new MDownload::MDownloadParser(settings->uname(), settings->serverUrl(), app_data_dir());
    m_parser->setRequestDecorator(
        [](QNetworkRequest &request) { client_identity().apply_legacy_headers(request); });
    m_parser->setDeletedRoots(deletedRoots);
    for (const QString &folder : qAsConst(folders))
        m_parser->addChangeLogRequest(folder);
    m_parserThread = new QThread;
    m_parserThread->setObjectName(QStringLiteral("MDownloadParser"));
    m_parserThread->start(QThread::InheritPriority);
    m_parser->addFiles(files);
    // From here on the parser belongs to its own thread: reach it through signals or queued calls,
    // not directly.
    m_parser->moveToThread(m_parserThread);

    using Parser = MDownload::MDownloadParser;
    connect(m_parser,
            qOverload<qint64, qint64>(&Parser::parseProgress),
            this,
            &mwDownloadWizardContinue::updateFromParser);
    connect(m_parser, &Parser::startedQueue, this, &mwDownloadWizardContinue::started_job);
    connect(m_parser, &Parser::parseWarning, this, &mwDownloadWizardContinue::parseWarning);
    connect(m_parser, &Parser::loadFailed, this, &mwDownloadWizardContinue::loadFailed);
    connect(this, &mwDownloadWizardContinue::closedByUser, m_parser, &Parser::stoprightnow);
    // Shutdown is a chain: the parser's destruction quits the thread's event loop, and the
    // finished thread then deletes itself. Neither is a child of the panel, so both can outlive
    // it.
    connect(m_parser, &QObject::destroyed, m_parserThread, &QThread::quit);
    connect(m_parserThread, &QThread::finished, m_parserThread, &QObject::deleteLater);

    startPrepareText();
    // Queued, so that loading runs in the parser's thread, and placed after the connections so
    // that no signal is missed. The method is found by name at run time; the compiler won't notice
    // a rename.
    QMetaObject::invokeMethod(m_parser, "startLoading", Qt::QueuedConnection);
}

void mwDownloadWizardContinue::startPrepareText()
{
    // endPrepareText deletes the timer, so it is made again when needed.
    if (!m_animationTimer) {
        m_animationTimer = new QTimer(this);
        m_animationTimer->setObjectName(QStringLiteral("animationTimer"));
        connect(m_animationTimer,
                &QTimer::timeout,
                this,
                &mwDownloadWizardContinue::animateStatusText);
    }
    m_animationStep = 0;
    m_ui->dotdotlabel->show();
    m_animationTimer->start(animationMs);
}

void mwDownloadWizardContinue::animateStatusText()
{
    static const char *const dots[] = {".", "..", "...", "....", ".....", ""};
    ++m_animationStep;
    // The step is raised first, so the first tick shows two dots. Step 5 shows none and step 6
    // wraps to one dot, a full round taking 6 x 200 ms = 1.2 s.
    m_ui->dotdotlabel->setText(QLatin1String(dots[m_animationStep % 6]));
}

void mwDownloadWizardContinue::endPrepareText()
{
    // Runs on every progress report, mostly with the timer already gone; deleting a null pointer
    // does nothing.
    delete m_animationTimer;
    m_animationTimer = nullptr;
    m_ui->dotdotlabel->hide();
}

void mwDownloadWizardContinue::updateFromParser(qint64 totalfiles, qint64 totalbytes)
{
    endPrepareText();
    m_files = totalfiles;
    m_bytes = totalbytes;
    m_ui->statusLabelValue->setText(
        tr("Processing... %n files %1 sofar", "", int(totalfiles)).arg(format_size(totalbytes)));
}

void mwDownloadWizardContinue::started_job(DownloadJobDescription job)
{
    m_job = job;
    endPrepareText();
    // The job's totals replace the running counts of the progress reports.
    m_files = job.files;
    m_bytes = job.bytes;
    m_ui->statusLabelValue->setText(
        tr("%n files - %1", "", int(m_files)).arg(format_size(m_bytes)));
    m_ui->statusLabelValueHeader->setText(tr("Ready to download!"));
    if (m_warning.files > 0)
        MLOG_WARN(mwDownloadWizardContinueLog,
                  QStringLiteral("Problem for %1 files when downloading").arg(m_warning.files));
    // Must be set before updateSpaceStatus, which enables Start only for a reported job.
    m_ready = true;
    updateSpaceStatus();
    triggerDelayedUpdateOfSpace();
}

void mwDownloadWizardContinue::parseWarning(MDownload::EncounteredError err)
{
    MLOG_WARN(mwDownloadWizardContinueLog,
              QStringLiteral("Unable to create %1 files locally. Or fixed %2 paths")
                  .arg(err.files)
                  .arg(err.count));
    // Only the latest warning is kept; started_job logs its file count.
    m_warning = err;
}

void mwDownloadWizardContinue::loadFailed(const QString &folder, const Error &error)
{
    // Makes the Start slot return early, even if a later check were to enable the button.
    m_failed = true;
    endPrepareText();
    m_ui->statusLabelValue->setText(tr("Could not list %1: %2").arg(folder, error.toString()));
    setStartEnabled(false);
}

void mwDownloadWizardContinue::on_startDownloadButton_clicked()
{
    if (!m_ready || m_failed || m_closed)
        return;
    // A location typed and not checked yet is checked now; the download
    // starts only when it passes, else the panel says why.
    if (m_spaceTimer && m_spaceTimer->isActive()) {
        // An active timer means a check is still pending. It is run at once with a fresh count,
        // and the button's state is then read as its result.
        m_retryCounter = 0;
        triggerDelayedUpdateOfSpace();
        if (!m_ui->startDownloadButton->isEnabled())
            return;
    }
    const QString path = location();
    if (!is_directory(path))
        qDebug() << "ERROR NO SUCH PATH" << path;
    m_job.path = path;
    m_job.files = int(m_files);
    m_job.bytes = m_bytes;
    // Set before the signal below, so the destructor does not follow the commit with a
    // closedByUser(false).
    m_closed = true;
    m_retryTimer->stop();
    hide();
    // The job goes on once the parser has closed its file: the job manager
    // opens it under the job's name, which the parser's connection holds
    // until then.
    connect(m_parser, &MDownload::MDownloadParser::stopped, this, [this](bool kept) {
        if (kept)
            emit download_job_started(m_job);
        else
            MLOG_WARN(mwDownloadWizardContinueLog,
                      QStringLiteral("The restore's job was not kept: nothing to start"));
        deleteLater();
    });
    // Sent only after stopped is connected, so the answer cannot be missed. The panel must live
    // until then: it is the connection's context, and if it were destroyed first the job would not
    // be passed on.
    emit closedByUser(true);
}

void mwDownloadWizardContinue::on_cancelButton_clicked()
{
    if (m_closed)
        return;
    // Both timers are stopped so that no check starts for a panel on its way out. Unlike Start,
    // Cancel awaits no answer from the parser and deletes the panel right away.
    if (m_spaceTimer)
        m_spaceTimer->stop();
    m_closed = true;
    m_retryTimer->stop();
    emit closedByUser(false);
    hide();
    deleteLater();
}

void mwDownloadWizardContinue::on_checkBox_clicked(bool checked)
{
    // The constructor hides this box, and its state has no effect on the restore.
    Q_UNUSED(checked)
}
