#pragma once

#include <QModelIndex>
#include <QString>

class treeModel;

// The image file next to (forward) or before the one at current among its
// siblings in column 0, wrapping around the folder and skipping ".." entries
// and files that are not images; current itself when no other image is
// found or a row has no node. Shared by the file detail dialog and the
// full-screen viewer.
QModelIndex neighbourImage(const treeModel *model, const QModelIndex &current, bool forward);

// The loading dots of the dialog and the viewer, six states in a cycle:
// " .", " ..", " ...", " ....", " ....." and " " for state 0 to 5 (any
// other state shows " ").
QString loadingDots(int state);
