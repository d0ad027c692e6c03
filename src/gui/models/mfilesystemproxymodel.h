#pragma once

#include <QSortFilterProxyModel>

// Stands between the folder tree model and the exclusions editor's tree
// view. The editor asks for no sorting or filtering, so rows pass through
// unchanged. GUI thread; owned by the editor.
class MFileSystemProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit MFileSystemProxyModel(QObject *parent = nullptr);
};
