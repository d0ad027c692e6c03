#pragma once

#include <QListView>

#include <functional>

// The backup folder list: takes folders dropped from the file manager and
// reports each existing one once through pathDropped (files, missing paths
// and other entries are skipped); while the account is write-locked a drop
// only emits write_locked. A double click emits doubleClickedManually in
// place of the list's own handling. GUI thread.
class mwFolderView : public QListView
{
    Q_OBJECT

public:
    using WriteLockedCheck = std::function<bool()>;

    explicit mwFolderView(QWidget *parent = nullptr);

    // Whether the account is write-locked: the application installs the
    // check of its state when it builds the window; without one it never
    // is.
    static void setWriteLockedCheck(WriteLockedCheck check);

signals:
    void pathDropped(const QString &path);
    void write_locked();
    void doubleClickedManually();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
