/*
 * Joins the files' revisions in row order, skipping rows in m_mountFileRows, which therefore must
 * match positions in m_files.
 */
#include "download/browse/mwfolder.h"

QList<MWRevision> MWFolder::revisions() const
{
    QList<MWRevision> revisions;
    for (int row = 0; row < m_files.size(); ++row) {
        if (m_mountFileRows.contains(row))
            continue;
        revisions.append(m_files.at(row).currentRevision);
        revisions.append(m_files.at(row).revisions);
    }
    return revisions;
}
