#pragma once

#include <QList>
#include <QPersistentModelIndex>
#include <QSize>
#include <QWidget>

class MLabelButton;
class QAction;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class mwModelFilterProxy;
class treeItem;
class treeModel;

// The panel laid over the main window with a file's details: its name and
// folder, its large thumbnail (image files) and its versions, each with
// "Download" and "Share"/"Unshare". Image files can be stepped through their
// folder's images and opened full screen. Every action that changes
// something is handed to the main window as a signal and closes the panel
// (hidden, closedByUser, deleted later). GUI thread only; log tag
// "FILEDETAILDIALOG".
class mwFileDetailDialog : public QWidget
{
    Q_OBJECT

public:
    // The panel's nominal sizes: with a picture, and without one.
    static constexpr QSize ImagePanelSize{600, 610};
    static constexpr QSize PlainPanelSize{600, 300};
    static constexpr QSize PictureSize{560, 315};

    mwFileDetailDialog(treeModel *model,
                       const QModelIndex &index,
                       treeItem *file,
                       const QSize &parentSize,
                       QWidget *parent = nullptr);
    ~mwFileDetailDialog() override;

    // The folder shown for a file's server path: without its last part and
    // whatever precedes the first "/", with "/Mivra/Archive" (any case)
    // shown as "/Archive".
    static QString folderText(const QString &remotePath);

    QModelIndex shownIndex() const { return m_index; }

signals:
    void startDownloading(QModelIndex index);
    void startSharing(QModelIndex index, treeItem *item);
    void stopSharing(QModelIndex index, treeItem *item);
    void loadRevisions(QString path, QModelIndex index);
    void closedByUser();

public slots:
    void modelRefreshed(const QModelIndex &index);
    void gotWMImage(const QString &uri, const QString &md5);
    void downloadClicked(int row);
    void shareClicked(int row);
    void on_pushButton_clicked();
    void on_nextButton_clicked();
    void on_prevButton_clicked();
    void start_animation();
    void animation_slot();
    void stop_animation();
    void start_initial_animation();
    void initial_animation_slot();
    void stop_initial_animation();
    void isNextLoaded();
    void isPreviousLoaded();
    void errorLoadingImage(const QString &uri, const QString &md5, const QString &errorString);
    void doubleClickedImage();
    void contextMenuRequested(const QPoint &pos);
    void fullscreenclosedbyuser();

private:
    void buildForm();
    void centrePanel(const QSize &panel);
    void showFile(const QModelIndex &index);
    void showPicture(const QString &md5);
    void step(bool forward);
    void prefetch(bool forward);
    void requestPicture(const QString &uri, const QString &md5);
    void addShortcut(const QString &text,
                     const QKeySequence &key,
                     void (mwFileDetailDialog::*slot)());
    void addSeparator();
    void finish();
    treeItem *shownItem() const;

    // The form.
    QWidget *m_backdrop = nullptr;
    QLabel *m_filenameLabel = nullptr;
    QLabel *m_filepathValue = nullptr;
    MLabelButton *m_iconLabel = nullptr;
    QWidget *m_buttonRow = nullptr;
    QPushButton *m_prevButton = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QPushButton *m_nextButton = nullptr;
    QLabel *m_versionHistoryLabel = nullptr;
    QLabel *m_fiveLatestLabel = nullptr;
    QLabel *m_loadingRevisionLabel = nullptr;
    QTableView *m_tableView = nullptr;
    QPushButton *m_closeButton = nullptr;

    treeModel *m_model; // not owned
    QPersistentModelIndex m_index;
    mwModelFilterProxy *m_proxy; // a child of the dialog
    QSize m_parentSize;
    int m_loadingBase = 0;
    QTimer *m_loadingTimer = nullptr;
    int m_initialBase = 0;
    QTimer *m_initialTimer = nullptr;
    int m_imageErrors = 0;
    QList<QAction *> m_actions;
};
