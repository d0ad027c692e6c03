#pragma once

#include "download/mdownloadparser.h"
#include "managers/messages/downloadjobdescription.h"

#include <QModelIndexList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QThread;
class QTimer;
class treeModel;

namespace Ui {
class mwDownloadWizardContinue;
}

// The overlay panel through which the user restores a selection of the
// Browse view: a dim layer over the whole main window around a centred
// 640 x 400 panel. It runs the changelog parser on a thread of its own to
// list and size the selection into a restore job, lets the user pick the
// local folder (which must exist, lie outside the sync folder and have more
// free bytes than the job), and on "Start download" hands the job on with
// download_job_started; the main window relays it towards the job manager.
//
// A child of the main window, which makes it, calls setFolderList, maybe
// forceIntermediatePath, then prepare, and shows it. It meets the parser
// only through queued signals. Start, Cancel and Escape hide it and delete
// it later; the parser and its thread end on their own. GUI thread only.
// Log tag "MDLWC".
class mwDownloadWizardContinue : public QWidget
{
    Q_OBJECT

public:
    // The free bytes available at a folder; -1 when they cannot be told.
    using FreeSpaceReader = std::function<qint64(const QString &)>;

    // The selection's rows belong to model; size is the main window's.
    mwDownloadWizardContinue(treeModel *model,
                             const QModelIndexList &selection,
                             QSize size,
                             QWidget *parent);
    // A panel gone without Start or Cancel drops its job as Cancel does.
    ~mwDownloadWizardContinue() override;

    // The backup folders' list (MountpointModel::folderList): the space
    // check waits for it.
    void setFolderList(const QStringList &folders);
    // Lists the selection: starts the parser on a thread of its own.
    void prepare();

    // Tests measure the free space their own way.
    void setFreeSpaceReader(FreeSpaceReader reader);
    // The space checks run since the location was last edited.
    int spaceChecks() const { return m_retryCounter; }
    // The name the main window asked the restore to be put under; recorded,
    // not applied.
    QString intermediatePath() const { return m_intermediatePath; }

signals:
    void download_job_started(DownloadJobDescription job);
    // commit: Start (the job is kept), else Cancel (the job file goes).
    void closedByUser(bool commit);
    // Declared for the main window's connections; never emitted.
    void getMountPointList();
    void getChangeLogForPath(QString path);
    void addToDownloadParse(QString path, QList<SyncManagerMessage::SyncFile> files);
    void startParsing();

public slots:
    void forceIntermediatePath(QString bp);
    void updateFromParser(qint64 totalfiles, qint64 totalbytes);
    void parseWarning(MDownload::EncounteredError err);
    void started_job(DownloadJobDescription job);
    void on_startDownloadButton_clicked();
    void on_choseLocationUri_editingFinished();
    void on_choseLocationUri_textEdited(const QString &text);
    void on_choseLocationChangeButton_clicked();
    void on_cancelButton_clicked();
    void startDelayedUpdateOfSpace();
    void triggerDelayedUpdateOfSpace();
    void startPrepareText();
    void animateStatusText();
    void endPrepareText();
    void on_checkBox_clicked(bool checked);

private:
    void loadFailed(const QString &folder, const Error &error);
    // Start is enabled only for a reported job, a good location and more
    // free bytes than the job needs; the icon says which.
    void updateSpaceStatus();
    void setStartEnabled(bool enabled);
    // The location as typed, cleaned: no "." or ".." parts, no trailing or
    // doubled "/", the root kept as "/", and every link on the way to it
    // resolved (the restore refuses a link at its folder).
    QString location() const;

    MDownload::MDownloadParser *m_parser = nullptr;
    DownloadJobDescription m_job;
    MDownload::EncounteredError m_warning;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    int m_retryCounter = 0;
    QTimer *m_spaceTimer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_animationTimer = nullptr;
    int m_animationStep = 0;
    std::unique_ptr<Ui::mwDownloadWizardContinue> m_ui;
    treeModel *m_model;
    QModelIndexList m_selection;
    bool m_ready = false;
    bool m_failed = false; // a change log did not arrive whole
    bool m_spaceOk = false;
    bool m_foldersLoaded = false;
    bool m_closed = false;
    qint64 m_freeBytes = -1; // -2: the location does not exist
    QThread *m_parserThread = nullptr;
    QString m_intermediatePath;
    QStringList m_folders;
    FreeSpaceReader m_freeSpace;
};
