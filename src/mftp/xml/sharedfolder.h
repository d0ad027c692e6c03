#pragma once

#include "foundation/error.h"

#include <QList>
#include <QString>
#include <QStringList>

class QXmlStreamReader;

namespace Mftp {

// Rewrites a path of the service into the user's own sync tree: when the
// path's first section is another user's name, every "/<that name>/Mivra/Sync"
// (followed by "/" or the end of the path) becomes "/<userName>/Mivra/Sync".
// The user's own paths and paths outside any sync tree are left alone.
void toOwnSyncRoot(QString &path, const QString &userName);

// One folder shared with or by the user (element "sharedFolder"), or the
// answer to a share operation. Plain value.
//
// The path comes from the service and its sections are chosen by the share's
// owner, so the local path is only built when every section below the sync
// folder names a real folder (no "", "." or ".."); otherwise the local path
// stays empty and error says why. Callers skip entries whose error is set.
class SharedFolderInfo
{
public:
    SharedFolderInfo() = default;
    // Reads one shared folder from the stream's current token: the attributes
    // when it stands on a "sharedFolder" start tag, then the members and the
    // operation up to the end tag. The path is rewritten with toOwnSyncRoot
    // for userName and the local path is built below localRoot.
    SharedFolderInfo(QXmlStreamReader &reader, const QString &localRoot, const QString &userName);

    // True for the operation type "delete" with the result "SUCCESS" (any case).
    bool isDeleteSuccess() const;
    // Puts root in front of the local path (then "//" becomes "/") and checks
    // that the result lies inside root. A refused entry keeps its empty local
    // path and returns its error.
    Error prefixLocalPath(const QString &root);
    QStringList members() const { return m_members; }

    QString operationType;
    QString operationResult;
    QString title;
    QString status;
    QString uuid;
    QString path; // in the user's own sync tree
    QString localPath;
    QString owner;
    Error error; // set when the path was refused

private:
    void setPath(const QString &servicePath, const QString &localRoot, const QString &userName);

    QStringList m_members;
};

using SharedFolderList = QList<SharedFolderInfo>;

} // namespace Mftp
