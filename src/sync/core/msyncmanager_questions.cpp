// The sync manager's questions to the user: a held mass removal, and the
// recorded mount folders that are away.

#include "foundation/log/logger.h"
#include "sync/core/eventfactory.h"
#include "sync/core/msynccontext.h"
#include "sync/core/msyncmanager.h"
#include "sync/core/store/msyncdatabase.h"

#include <atomic>
#include <utility>

namespace MSync {

namespace {

const Log::LoggerRef syncManagerQuestionsLog("MSMW");

// The last removal question's number, of any run in the process: an answer
// to an earlier run's question never matches a later one.
std::atomic<quint64> nextRemovalQuestion{0};

} // namespace

void MSyncManager::askAboutRemoval(RemovalSide side, const QStringList &files, qint64 total)
{
    if (m_stopping)
        return;
    const bool atService = side == RemovalSide::AtService;
    const qint64 removing = files.size();
    MLOG_WARN(syncManagerQuestionsLog,
              atService ? QStringLiteral("%1 of %2 synchronised files are missing on this "
                                         "computer: nothing is deleted at the service before "
                                         "the user's word")
                              .arg(removing)
                              .arg(total)
                        : QStringLiteral("The service no longer lists %1 of %2 synchronised "
                                         "files: nothing is removed before the user's word")
                              .arg(removing)
                              .arg(total));
    if (isWaitingForRemovalAnswer() && side == m_removalSide && files == m_removalFiles
        && total == m_removalTotal)
        return;
    // Another plan than the one the user sees: the question is replaced, and
    // an answer to the old one goes nowhere.
    m_removalQuestion = nextRemovalQuestion.fetch_add(1) + 1;
    m_removalSide = side;
    m_removalFiles = files;
    m_removalTotal = total;
    emit removal_question(m_removalQuestion, atService, removing, total);
}

void MSyncManager::removalPlanGone()
{
    withdrawRemovalQuestion(QStringLiteral("The plan the user was asked about is gone"));
}

void MSyncManager::withdrawRemovalQuestion(const QString &why)
{
    if (!isWaitingForRemovalAnswer())
        return;
    MLOG_INFO(syncManagerQuestionsLog, QStringLiteral("%1; the question is taken back").arg(why));
    const quint64 question = std::exchange(m_removalQuestion, 0);
    m_removalFiles.clear();
    emit removal_withdrawn(question);
}

void MSyncManager::removal_answer(quint64 question, bool atService, bool remove)
{
    const RemovalSide side = atService ? RemovalSide::AtService : RemovalSide::Here;
    if (!m_context || m_stopping || question == 0 || question != m_removalQuestion
        || side != m_removalSide) {
        MLOG_DEBUG(syncManagerQuestionsLog,
                   QStringLiteral("Removal question %1 does not wait; the answer is dropped")
                       .arg(question));
        return;
    }
    m_removalQuestion = 0;
    MLOG_INFO(syncManagerQuestionsLog,
              atService ? (remove ? QStringLiteral("The user deletes at the service the files "
                                                   "missing on this computer")
                                  : QStringLiteral("The user downloads again the files missing "
                                                   "on this computer"))
                        : (remove ? QStringLiteral("The user removes the files the service no "
                                                   "longer lists")
                                  : QStringLiteral("The user keeps the files the service no "
                                                   "longer lists")));
    RemovalAnswer answer;
    answer.setWord(side,
                   remove ? RemovalAnswer::Remove : RemovalAnswer::Keep,
                   std::exchange(m_removalFiles, {}));
    addEvent(m_factory->makeConfirm(lastConfirmed(), answer));
}

void MSyncManager::reportAwayFolders(const QHash<QString, qint64> &reported)
{
    if (m_stopping)
        return;
    // A folder with no synchronised file below it keeps nothing back.
    QHash<QString, qint64> away;
    for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
        if (it.value() > 0)
            away.insert(it.key(), it.value());
    }
    if (!m_awayKnown) {
        // What an earlier run told of and is not away now came back
        // meanwhile: told again when it goes.
        m_awayKnown = true;
        QStringList folders = away.keys();
        folders.sort();
        emit away_folders_known(folders);
    }
    const QHash<QString, qint64> before = std::exchange(m_awayFolders, away);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!away.contains(it.key()))
            emit folder_back(it.key());
    }
    for (auto it = away.cbegin(); it != away.cend(); ++it) {
        if (before.value(it.key(), -1) == it.value())
            continue;
        MLOG_WARN(syncManagerQuestionsLog,
                  QStringLiteral("The drive mounted at %1 below the sync folder is away: its %2 "
                                 "synchronised files are kept")
                      .arg(it.key())
                      .arg(it.value()));
        emit folder_away(it.key(), it.value());
    }
}

void MSyncManager::away_folder_gone(QString folder)
{
    if (!m_context || m_stopping || !m_context->database || !m_awayFolders.contains(folder)) {
        MLOG_DEBUG(syncManagerQuestionsLog,
                   QStringLiteral("%1 is not away; the answer is dropped").arg(folder));
        return;
    }
    // The user's word is the sign that the drive's files are gone: the
    // folder is an ordinary one again, and what is missing below it is
    // deleted at the service.
    if (!m_context->database->setMountFolder(folder, false)) {
        MLOG_ERROR(syncManagerQuestionsLog,
                   QStringLiteral("Unable to forget the mount folder %1").arg(folder));
        return;
    }
    MLOG_INFO(syncManagerQuestionsLog,
              QStringLiteral("The user says the mount folder %1 is gone: its %2 files are "
                             "deleted at the service")
                  .arg(folder)
                  .arg(m_awayFolders.value(folder)));
    m_awayFolders.remove(folder);
    emit folder_back(folder);
    RemovalAnswer answer;
    answer.goneFolders.append(folder);
    addEvent(m_factory->makeConfirm(lastConfirmed(), answer));
}

} // namespace MSync
