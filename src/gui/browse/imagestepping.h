#pragma once

#include <QModelIndex>

class treeModel;

// The image file next to (forward) or before the one at current among its
// siblings in column 0, wrapping around the folder and skipping ".." entries
// and files that are not images; current itself when no other image is
// found or a row has no node. Shared by the file detail dialog and the
// full-screen viewer.
QModelIndex neighbourImage(const treeModel *model, const QModelIndex &current, bool forward);
