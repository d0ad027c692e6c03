#pragma once

#include <QObject>
#include <QSet>
#include <QString>

namespace MSync {

// The overlay state of paths in the sync folder as the engine's work sets
// it: files being transferred and files whose operation failed. The sync
// manager answers the file manager's state queries with pathState. So far
// the marks are kept in memory, one set each; every change of a mark is
// announced through pathStateChanged. Made by the sync manager's start and
// held by the sync context; lives on the sync thread.
class MSyncPathWatcher : public QObject
{
    Q_OBJECT

public:
    // The answers of pathState.
    enum State : int {
        None = 0,
        Working = 1,
        Updated = 2,
        Error = 3,
    };

    explicit MSyncPathWatcher(QObject *parent = nullptr);

    // Working while the path is being transferred, else Error while it
    // carries an error mark, else None.
    int pathState(const QString &path) const;

signals:
    void pathStateChanged(QString path);

public slots:
    // A transfer of the file starts; its error mark goes.
    void addWorkingFile(QString filepath);
    void removeWorkingFile(QString filepath);
    void addErrorFile(QString filepath);
    void removeErrorFile(QString filepath);
    // A folder's state changed (the folder cache says so).
    void folderStateChanged(QString path);

private:
    QSet<QString> m_working;
    QSet<QString> m_errors;
};

} // namespace MSync
