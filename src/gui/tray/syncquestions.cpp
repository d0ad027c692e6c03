/*
 * Holds the questions sync has for the user: at most one about a removal, and one for each folder
 * that is away. Each is offered as a message box and as a submenu for the tray, and both lead to
 * the same answering method, which first drops box and menu and then emits the answer. An
 * unanswered removal question comes back by timer, while an away folder just keeps its menu. The
 * file counts already told are kept in the settings, so a folder is not announced again for a
 * small change.
 */
#include "gui/tray/syncquestions.h"

#include "foundation/settings/mwsettings.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <climits>

namespace {

// A box that goes when closed; closing it, by its button, Escape or the
// window's close, answers nothing. It blocks no other window: a message box
// is modal by default, and a modal one would keep the tray's menu, which
// the box offers for the answer, and the main window from opening while it
// is up. It is raised and activated when shown, and the tray keeps its
// entry, so that it is not lost behind another window.
QMessageBox *makeBox(const QString &title, const QString &text, const QString &informative)
{
    // Created without a parent, so the box lives until it is closed or this object deletes it.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text);
    box->setWindowModality(Qt::NonModal);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void showRaised(QMessageBox *box)
{
    box->show();
    box->raise();
    box->activateWindow();
}

// Whether an away folder's count moved far enough from the one told to
// tell it again: by more than a tenth.
bool countChangedMuch(qint64 told, qint64 files)
{
    // Told 100, a count of 110 is not enough (100 > 100 fails) but 111 is (110 > 100). Told 0, one
    // file is enough. Multiplying instead of dividing keeps the test exact in whole numbers.
    return qAbs(files - told) * 10 > told;
}

} // namespace

SyncQuestions::SyncQuestions(QObject *parent)
    : QObject(parent)
    , m_askAgain(new QTimer(this))
{
    m_askAgain->setSingleShot(true);
    // The timer uses the same slot as the menu's "Show the question..." entry, so both find a box
    // that is already up.
    connect(m_askAgain, &QTimer::timeout, this, &SyncQuestions::showRemovalQuestion);
}

SyncQuestions::~SyncQuestions()
{
    // Boxes and menus have no parent, so the ones still held must be deleted here.
    delete m_removalBox;
    delete m_removalMenu;
    for (const Away &away : qAsConst(m_away)) {
        delete away.box;
        delete away.menu;
    }
}

QList<QAction *> SyncQuestions::entries() const
{
    QList<QAction *> entries;
    if (m_removalMenu)
        entries.append(m_removalMenu->menuAction());
    // m_awayOrder keeps the submenus in the order the folders went away. Each folder in it has an
    // entry with a menu in m_away, as folderAway() and dropAway() change both together; the
    // unchecked menu pointer relies on that.
    for (const QString &folder : m_awayOrder)
        entries.append(m_away.value(folder).menu->menuAction());
    return entries;
}

QMessageBox *SyncQuestions::removalBox() const
{
    return m_removalBox;
}

QMessageBox *SyncQuestions::folderBox(const QString &folder) const
{
    return m_away.value(folder).box;
}

QAbstractButton *SyncQuestions::removalButton(bool remove) const
{
    if (!m_removalBox)
        return nullptr;
    // The buttons are not stored, so the right one is found by its label. This works because the
    // box took its labels from removalText() too, with the same m_atService.
    const QString text = removalText(remove);
    const QList<QAbstractButton *> buttons = m_removalBox->buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QAction *SyncQuestions::removalEntry(bool remove) const
{
    return remove ? m_removeEntry : m_keepEntry;
}

QAction *SyncQuestions::goneEntry(const QString &folder) const
{
    const QMenu *menu = m_away.value(folder).menu;
    // Index 1 is the second entry folderAway() adds, after "Show details...". Adding an entry
    // before it would make this return the wrong action.
    return menu ? menu->actions().value(1) : nullptr;
}

QString SyncQuestions::removalText(bool remove) const
{
    // With m_atService the files are missing on this computer and removing means deleting them at
    // the service; otherwise they are missing at the service and removing concerns the local
    // copies.
    if (m_atService)
        return remove ? tr("Delete at the service") : tr("Download again");
    return remove ? tr("Remove") : tr("Keep and upload again");
}

void SyncQuestions::askAboutRemoval(quint64 question, bool atService, qint64 removing, qint64 total)
{
    // A new question replaces a pending one without an answer: removalAnswered is not emitted for
    // the old number.
    clearRemoval();
    m_asked = true;
    m_question = question;
    // Must be set before the menu is built, since removalText() chooses the labels by it.
    m_atService = atService;
    m_removing = removing;
    m_total = total;
    m_removalMenu = new QMenu(tr("Sync waits for your answer"));
    connect(m_removalMenu->addAction(tr("Show the question...")),
            &QAction::triggered,
            this,
            &SyncQuestions::showRemovalQuestion);
    m_removalMenu->addSeparator();
    m_keepEntry = m_removalMenu->addAction(removalText(false));
    m_removeEntry = m_removalMenu->addAction(removalText(true));
    connect(m_keepEntry, &QAction::triggered, this, [this] { answerRemoval(false); });
    connect(m_removeEntry, &QAction::triggered, this, [this] { answerRemoval(true); });
    // The menu is complete by now, so a slot that calls entries() already gets the new question.
    emit changed();
    showRemovalQuestion();
}

void SyncQuestions::withdrawRemoval(quint64 question)
{
    // A late withdrawal must not hit a newer question: if 7 has replaced 6, withdrawing 6 changes
    // nothing.
    if (!m_asked || question != m_question)
        return;
    clearRemoval();
    emit changed();
}

void SyncQuestions::showRemovalQuestion()
{
    if (!m_asked)
        return;
    // The question is being shown now, so a repeat still waiting must not follow.
    m_askAgain->stop();
    if (m_removalBox) {
        m_removalBox->raise();
        m_removalBox->activateWindow();
        return;
    }
    // The plural form of tr() takes an int, so a larger count is capped. The total goes through
    // arg() and keeps its 64 bits.
    const int removing = int(qMin<qint64>(m_removing, INT_MAX));
    QMessageBox *box =
        m_atService
            ? makeBox(tr("Files missing on this computer"),
                      tr("%n of the %1 files in your sync folder are missing on this computer.",
                         "",
                         removing)
                          .arg(m_total),
                      tr("Nothing has been deleted at the service. Download the files again, or "
                         "delete them at the service as well (and so on your other devices). "
                         "Sync waits for your answer; you can also give it from the tray menu."))
            : makeBox(tr("Files missing at the service"),
                      tr("The service no longer lists %n of the %1 files in your sync folder.",
                         "",
                         removing)
                          .arg(m_total),
                      tr("Nothing has been removed from this computer. Keep the files to upload "
                         "them again, or remove them from this computer as well (they go to the "
                         "trash). Sync waits for your answer; you can also give it from the "
                         "tray menu."));
    QPushButton *keep = box->addButton(removalText(false), QMessageBox::AcceptRole);
    QPushButton *remove = box->addButton(removalText(true), QMessageBox::DestructiveRole);
    QPushButton *later = box->addButton(tr("Ask me later"), QMessageBox::RejectRole);
    // Enter chooses the answer that deletes nothing, and Escape counts as "Ask me later".
    box->setDefaultButton(keep);
    box->setEscapeButton(later);
    connect(box, &QMessageBox::buttonClicked, this, [this, keep, remove](QAbstractButton *button) {
        if (button == keep || button == remove)
            answerRemoval(button == remove);
    });
    // Closed unanswered (later, Escape, the window's close): asked again
    // after a while.
    connect(box, &QDialog::finished, this, [this, box] {
        // Comparing the box keeps a signal from an earlier box from starting the timer for the
        // question now pending.
        if (m_asked && m_removalBox == box)
            m_askAgain->start(m_askAgainMs);
    });
    m_removalBox = box;
    showRaised(box);
}

void SyncQuestions::answerRemoval(bool remove)
{
    // Box and menu both lead here, so an answer that comes after the first is ignored.
    if (!m_asked)
        return;
    // Copied before clearRemoval() resets the question's number, and before changed() runs slots
    // that might ask a new question.
    const bool atService = m_atService;
    const quint64 question = m_question;
    const QString notice = answerText(remove);
    clearRemoval();
    emit changed();
    // Sent after the old question is cleared, so a slot may call askAboutRemoval() at once without
    // its new question being wiped here.
    emit removalAnswered(question, atService, remove);
    emit answerNotice(tr("Sync goes on"), notice);
}

QString SyncQuestions::answerText(bool remove) const
{
    const int files = int(qMin<qint64>(m_removing, INT_MAX));
    if (m_atService)
        return remove ? tr("Deleting the %n file(s) at the service as well.", "", files)
                      : tr("Downloading the %n missing file(s) again.", "", files);
    return remove ? tr("Moving the %n file(s) to the trash.", "", files)
                  : tr("Uploading the %n file(s) again.", "", files);
}

void SyncQuestions::clearRemoval()
{
    // Cleared before the box is closed: close() emits finished at once, and its handler would
    // start m_askAgain again if the question still counted as asked.
    m_asked = false;
    m_question = 0;
    m_askAgain->stop();
    if (m_removalBox)
        m_removalBox->close();
    // The box deletes itself after close(), so the pointer must not be kept.
    m_removalBox = nullptr;
    // An entry may be answering from inside its own menu.
    if (m_removalMenu)
        m_removalMenu->deleteLater();
    m_removalMenu = nullptr;
    m_keepEntry = nullptr;
    m_removeEntry = nullptr;
}

void SyncQuestions::folderAway(const QString &folder, qint64 files)
{
    auto it = m_away.find(folder);
    // The first report of a folder builds its menu; later ones only renew the count and may tell
    // the user again.
    if (it == m_away.end()) {
        it = m_away.insert(folder, Away());
        m_awayOrder.append(folder);
        it->menu = new QMenu(tr("Folder not available: %1").arg(QDir::toNativeSeparators(folder)));
        connect(it->menu->addAction(tr("Show details...")),
                &QAction::triggered,
                this,
                [this, folder] { showFolderBox(folder); });
        // Must stay the second entry, as goneEntry() looks it up by position.
        connect(it->menu->addAction(tr("It is gone: delete its files at the service")),
                &QAction::triggered,
                this,
                [this, folder] { sayGone(folder); });
        emit changed();
    }
    it->files = files;
    MWSettings *settings = MWSettings::instance();
    QVariantMap told = settings->syncAwayTold();
    const auto was = told.constFind(folder);
    // The count told is read from the settings, so it also holds for a folder that has no box now.
    // Told 100 and now 105, the folder gets its menu entry and nothing more.
    if (was != told.cend() && !countChangedMuch(was->toLongLong(), files))
        return;
    // Only a count that is told becomes the new base. Slow growth from 100 over 105 to 111 is
    // therefore measured against 100 and noticed in the end.
    told.insert(folder, files);
    settings->setSyncAwayTold(told);
    if (it->box)
        it->box->close();
    showFolderBox(folder);
}

void SyncQuestions::showFolderBox(const QString &folder)
{
    auto it = m_away.find(folder);
    // The folder may have been dropped in the meantime; there is nothing to show then.
    if (it == m_away.end())
        return;
    if (it->box) {
        it->box->raise();
        it->box->activateWindow();
        return;
    }
    const int files = int(qMin<qint64>(it->files, INT_MAX));
    QMessageBox *box = makeBox(
        tr("Folder not available"),
        tr("The folder %1 in your sync folder is not available: its drive is not mounted.")
            .arg(QDir::toNativeSeparators(folder)),
        tr("Its %n file(s) are kept at the service until the folder is back. If the folder is "
           "gone for good, say so, and its files are deleted at the service as well.",
           "",
           files));
    QPushButton *gone = box->addButton(tr("It is gone: delete its files at the service"),
                                       QMessageBox::DestructiveRole);
    QPushButton *wait = box->addButton(tr("Keep waiting"), QMessageBox::RejectRole);
    // Enter and Escape both mean waiting, so the files at the service are deleted only after a
    // deliberate choice.
    box->setDefaultButton(wait);
    box->setEscapeButton(wait);
    connect(box, &QMessageBox::buttonClicked, this, [this, folder, gone](QAbstractButton *button) {
        // Any other way of closing the box answers nothing. Unlike the removal question no timer
        // is started, and the tray entry remains for a later answer.
        if (button == gone)
            sayGone(folder);
    });
    it->box = box;
    showRaised(box);
}

void SyncQuestions::sayGone(const QString &folder)
{
    // The entry is gone after the first answer, so a second one does not emit folderGone again.
    if (!m_away.contains(folder))
        return;
    // Forgets the folder as if it were back, then reports it. The menu is only deleted later, so
    // the folder name held by its action's handler stays valid for the signal.
    folderBack(folder);
    emit folderGone(folder);
}

void SyncQuestions::folderBack(const QString &folder)
{
    // Back: a later absence is told again.
    MWSettings *settings = MWSettings::instance();
    QVariantMap told = settings->syncAwayTold();
    // The settings are written only if there was a count to forget.
    if (told.remove(folder) > 0)
        settings->setSyncAwayTold(told);
    dropAway(folder);
}

void SyncQuestions::awayFoldersUnknown()
{
    // A copy, because dropAway() takes entries out of m_awayOrder during the loop. The counts told
    // stay in the settings, so a folder reported away again with a similar count gets its menu
    // back without a new box.
    const QList<QString> folders = m_awayOrder;
    for (const QString &folder : folders)
        dropAway(folder);
}

void SyncQuestions::awayFoldersKnown(const QStringList &folders)
{
    MWSettings *settings = MWSettings::instance();
    QVariantMap told = settings->syncAwayTold();
    bool forgot = false;
    // No increment in the loop head, since erase() already returns the next entry.
    for (auto it = told.begin(); it != told.end();) {
        if (folders.contains(it.key())) {
            ++it;
            continue;
        }
        it = told.erase(it);
        forgot = true;
    }
    if (forgot)
        settings->setSyncAwayTold(told);
    // Removes the questions of folders not in the list, again over a copy. Listed folders without
    // a question get none here; that is left to folderAway().
    const QList<QString> shown = m_awayOrder;
    for (const QString &folder : shown) {
        if (!folders.contains(folder))
            dropAway(folder);
    }
}

void SyncQuestions::dropAway(const QString &folder)
{
    // For an unknown folder nothing changes and changed() is not emitted.
    const auto it = m_away.find(folder);
    if (it == m_away.end())
        return;
    if (it->box)
        it->box->close();
    // An entry may be answering from inside its own menu.
    it->menu->deleteLater();
    // Map and order list must lose the folder together, before changed() makes a slot call
    // entries().
    m_away.erase(it);
    m_awayOrder.removeAll(folder);
    emit changed();
}
