#pragma once

#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <memory>

class MFileSystemModel;
class MFileSystemProxyModel;
class MountpointModel;

namespace Ui {
class MExcludeWidget;
}

// The window in which the user chooses which subfolders of one backup
// folder are excluded from backup: the local folder tree below the folder
// with a check box per row. Toggles collect in the folder tree model until
// Apply hands them to the backup folder model or Cancel drops them; changes
// applied elsewhere (another editor) flow back through the backup folder
// model's signals.
//
// GUI thread. Built per request without parent; it deletes itself, and
// with it its folder tree and proxy models, once closed (Ctrl+W closes
// it). Pending changes neither applied nor cancelled are dropped then. The
// backup folder model is borrowed and must outlive the editor.
class MExcludeWidget : public QWidget
{
    Q_OBJECT

public:
    MExcludeWidget(const QString &path, MountpointModel *model, QWidget *parent = nullptr);
    ~MExcludeWidget() override;

    MFileSystemModel *folderTreeModel() const { return m_treeModel; }
    MFileSystemProxyModel *proxyModel() const { return m_proxy; }

signals:
    void commitExcludes();
    void cancelExcludes();

public slots:
    void on_applyButton_clicked();
    void on_CancelButton_clicked();
    void modelchanged();
    void showOrHideBottomBar();
    void doubleClicked(const QModelIndex &index);
    void updateCurrentPath(const QModelIndex &index);
    void on_levelUpButton_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    std::unique_ptr<Ui::MExcludeWidget> m_ui;
    MountpointModel *m_model = nullptr;
    MFileSystemModel *m_treeModel = nullptr;
    MFileSystemProxyModel *m_proxy = nullptr;
};
