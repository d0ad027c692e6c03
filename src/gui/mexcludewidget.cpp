/*
 * Shows a folder tree through a proxy model and carries check box changes between it and the
 * backup folder model. Edits stay pending in the tree model until a button's signal commits or
 * cancels them; updatedExcludes passes changes on to the backup folder model, whose own signals
 * report additions and removals back. The bottom bar is visible only while something is pending.
 * Indexes from the view belong to the proxy and must be mapped before the tree model is asked
 * about them.
 */
#include "gui/mexcludewidget.h"

#include "foundation/appdata.h"
#include "foundation/whitelabel.h"
#include "gui/models/mfilesystemitem.h"
#include "gui/models/mfilesystemmodel.h"
#include "gui/models/mfilesystemproxymodel.h"
#include "gui/models/mountpointmodel.h"
#include "ui_mexcludewidget.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>

MExcludeWidget::MExcludeWidget(const QString &path, MountpointModel *model, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::MExcludeWidget>())
    , m_model(model)
    , m_treeModel(new MFileSystemModel(path, model))
    , m_proxy(new MFileSystemProxyModel)
{
    m_treeModel->setAppDataPath(app_data_dir());
    m_ui->setupUi(this);
    // Starts hidden and appears through showOrHideBottomBar() with the first pending change.
    m_ui->bottomButtonBar->hide();
    setAttribute(Qt::WA_DeleteOnClose);
    retranslate();

    connect(m_treeModel,
            &MFileSystemModel::updatedExcludes,
            m_model,
            &MountpointModel::updateExcludes);
    connect(m_treeModel, &MFileSystemModel::modelchanged, this, &MExcludeWidget::modelchanged);
    connect(this, &MExcludeWidget::cancelExcludes, m_treeModel, &MFileSystemModel::cancelExcludes);
    connect(this, &MExcludeWidget::commitExcludes, m_treeModel, &MFileSystemModel::commitExcludes);
    connect(m_model,
            &MountpointModel::excludesAdded,
            m_treeModel,
            &MFileSystemModel::excludesAdded);
    connect(m_model,
            &MountpointModel::excludesRemoved,
            m_treeModel,
            &MFileSystemModel::excludesRemoved);

    m_proxy->setSourceModel(m_treeModel);
    m_ui->treeView->setModel(m_proxy);
    connect(m_ui->treeView, &QTreeView::doubleClicked, this, &MExcludeWidget::doubleClicked);

    // A back slash is a character of a file name here, never a separator,
    // so the path is only made absolute.
    const QModelIndex start = m_treeModel->openPath(QFileInfo(path).absoluteFilePath());
    // The view works on the proxy, so a source index must be mapped before it can become the
    // view's root.
    const QModelIndex shown = m_proxy->mapFromSource(start);
    m_ui->treeView->setRootIndex(shown);
    m_ui->treeView->expand(shown);

    QHeaderView *header = m_ui->treeView->header();
    // A stretching last section would ignore its Fixed mode and share the spare width that column
    // 0 is meant to take alone.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < MFileSystemModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, QHeaderView::Fixed);

    m_ui->locationLabel->setText(m_treeModel->currentPath());

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
}

MExcludeWidget::~MExcludeWidget()
{
    // The view goes with this widget; the models after it.
    m_proxy->deleteLater();
    m_treeModel->deleteLater();
}

void MExcludeWidget::retranslate()
{
    m_ui->levelUpButton->setText(tr("Up one level"));
    m_ui->CancelButton->setText(tr("Cancel"));
    m_ui->applyButton->setText(tr("Apply Changes"));
    setWindowTitle(tr("%1 - Exclusions").arg(WhiteLabel::instance()->productName()));
}

void MExcludeWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void MExcludeWidget::on_applyButton_clicked()
{
    // The tree model lives on the same thread, so its slot has run by the time emit returns and
    // the bar is judged by the new state.
    emit commitExcludes();
    showOrHideBottomBar();
}

void MExcludeWidget::on_CancelButton_clicked()
{
    emit cancelExcludes();
    showOrHideBottomBar();
}

void MExcludeWidget::modelchanged()
{
    showOrHideBottomBar();
}

void MExcludeWidget::showOrHideBottomBar()
{
    m_ui->bottomButtonBar->setVisible(m_treeModel->hasPendingChanges());
}

void MExcludeWidget::doubleClicked(const QModelIndex &index)
{
    const QModelIndex source = m_proxy->mapToSource(index);
    // A double click on a file changes nothing.
    if (source.isValid() && m_treeModel->isDir(source))
        updateCurrentPath(source);
}

void MExcludeWidget::updateCurrentPath(const QModelIndex &index)
{
    // The index must be one of the tree model, not of the proxy; doubleClicked() maps it before
    // calling.
    m_treeModel->openPath(m_treeModel->pathOf(index));
    m_ui->locationLabel->setText(m_treeModel->currentPath());
}

void MExcludeWidget::on_levelUpButton_clicked()
{
    const QModelIndex root = m_ui->treeView->rootIndex();
    if (!root.isValid())
        return;
    // The parent of a top-level row is an invalid index, which the view takes as the root of the
    // whole model. No level is left above that, so the bar with the button goes.
    const QModelIndex above = root.parent();
    m_ui->treeView->setRootIndex(above);
    if (!above.isValid())
        m_ui->levelUpBar->hide();
    // Read from the item, not from currentPath(), because going up does not call openPath().
    m_ui->locationLabel->setText(m_treeModel->itemFor(m_proxy->mapToSource(above))->path());
}
