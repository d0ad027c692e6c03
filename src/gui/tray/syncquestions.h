#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractButton;
class QAction;
class QMenu;
class QMessageBox;
class QTimer;

// The sync engine's questions to the user, each in a box that can be
// closed (the question stays) and in an entry of the tray's menu that
// shows the box again or answers at once:
// - a held mass removal: sync waits for the answer (isWaiting), which goes
//   out once (removalAnswered, then answerNotice saying what sync now does)
//   and takes the question away, as does the engine taking it back
//   (withdrawRemoval). A box closed unanswered comes back after askAgainMs:
//   with no tray it is the only sign that sync waits;
// - a mount folder below the sync folder that is away: its files are kept
//   at the service until it is back (folderBack) or the user says it is
//   gone (folderGone). Its box is shown once for the folder, also across
//   program starts (the settings keep what was told), and again only after
//   it was back (also while sync or the program was stopped: the run's
//   first report, awayFoldersKnown) or when its count changed by more than
//   a tenth; the tray's menu keeps the entry while the engine reports it
//   away.
// The boxes block no other window, so that the tray's menu and the main
// window stay usable while one is up. Texts in the "SyncQuestions" context.
// Lives on the GUI thread; the application owns it and the tray follows it
// (MWSystemTray::setSyncQuestions). Its boxes and menus are its own.
class SyncQuestions : public QObject
{
    Q_OBJECT

public:
    // How long a removal box closed unanswered stays away.
    static constexpr int AskAgainMs = 60 * 60 * 1000;

    explicit SyncQuestions(QObject *parent = nullptr);
    ~SyncQuestions() override;

    // A removal question waits for its answer: sync is held.
    bool isWaiting() const { return m_asked; }
    // The entries for the tray's menu, one a question (each opens a menu of
    // its own), in the order asked.
    QList<QAction *> entries() const;
    // The open box of the waiting removal question, or of the away folder;
    // null when closed or when nothing is asked.
    QMessageBox *removalBox() const;
    QMessageBox *folderBox(const QString &folder) const;
    // The button of the removal box (null without one) and the menu entry
    // (null without a question) that answer remove (true) or keep.
    QAbstractButton *removalButton(bool remove) const;
    QAction *removalEntry(bool remove) const;
    // The menu entry that says the away folder is gone; null when the
    // folder is not away.
    QAction *goneEntry(const QString &folder) const;
    void setAskAgainMs(int ms) { m_askAgainMs = ms; }

public slots:
    // The engine asks (its question's number) whether removing of the
    // total synchronised files are removed: at the service (missing on
    // this computer) or here (no longer listed by the service). Replaces a
    // question waiting; shows the box.
    void askAboutRemoval(quint64 question, bool atService, qint64 removing, qint64 total);
    // The engine took the question back: its plan is gone. Box and entry
    // go; nothing is answered. Another question than the one waiting is
    // left alone.
    void withdrawRemoval(quint64 question);
    // Shows the box of the waiting removal question again.
    void showRemovalQuestion();
    // A recorded mount folder is away with files synchronised below it:
    // told in a box the first time (or with another count), and kept in
    // the tray's menu until folderBack.
    void folderAway(const QString &folder, qint64 files);
    void folderBack(const QString &folder);
    // Sync stopped: the away folders' entries go until the next run reports
    // them (what was told is kept).
    void awayFoldersUnknown();
    // A run's first report: exactly these folders are away. Any other one
    // told of (in an earlier run or program start) came back meanwhile: its
    // entry goes and a later absence is told again.
    void awayFoldersKnown(const QStringList &folders);

signals:
    // The user's word on the removal question of that number: remove the
    // files, or keep them (uploaded or downloaded again).
    void removalAnswered(quint64 question, bool atService, bool remove);
    // Follows each removal answer: what sync does now, for a notice to the
    // user (the removal's own end is told as its transfers tell theirs,
    // where they do).
    void answerNotice(QString title, QString text);
    // The user's word that the away folder is gone for good.
    void folderGone(QString folder);
    // The questions changed: entries() and isWaiting() may differ.
    void changed();

private:
    struct Away
    {
        qint64 files = 0;
        QMenu *menu = nullptr;
        QPointer<QMessageBox> box;
    };

    void answerRemoval(bool remove);
    void sayGone(const QString &folder);
    void clearRemoval();
    void dropAway(const QString &folder);
    void showFolderBox(const QString &folder);
    QString removalText(bool remove) const;
    // What sync does after the answer remove (true) or keep.
    QString answerText(bool remove) const;

    bool m_asked = false;
    quint64 m_question = 0;
    int m_askAgainMs = AskAgainMs;
    QTimer *m_askAgain = nullptr;
    bool m_atService = false;
    qint64 m_removing = 0;
    qint64 m_total = 0;
    QMenu *m_removalMenu = nullptr;
    QAction *m_keepEntry = nullptr;
    QAction *m_removeEntry = nullptr;
    QPointer<QMessageBox> m_removalBox;
    QHash<QString, Away> m_away;
    QList<QString> m_awayOrder;
};
