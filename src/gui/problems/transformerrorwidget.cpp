/*
 * Keeps a persistent editor open on each row of the error table and rebuilds them all when the
 * rows change. The delegate's rowsChanged and the model's layoutChanged both lead to
 * layoutchanged, which closes the recorded editors and opens new ones. The record, m_openRows,
 * holds row numbers, which a change of the rows makes stale; therefore removed_id also empties it.
 */
#include "gui/problems/transformerrorwidget.h"

#include "foundation/whitelabel.h"
#include "gui/closeshortcut.h"
#include "gui/models/transformmodel.h"
#include "gui/problems/transformmodelwidgetdelegate.h"
#include "ui_transformerrorwidget.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>

namespace {

// The rows' buttons look like links.
const char *const kTableStyle =
    "QPushButton{  margin-left:12px;  margin-right:12px;\tborder:0px;\tbackground-color: rgba(255, "
    "255, 255, 0);\ttext-align:left;\tcolor: rgb(15, 24, 255);    "
    "text-decoration:underline;}QPushButton::hover {\tcolor: rgb(97, 143, "
    "255);}QPushButton::disabled {    color: #000000;     text-decoration:none;}";

} // namespace

transformerrorwidget::transformerrorwidget(transformmodel *model, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::transformerrorwidget>())
    , m_model(model)
{
    m_ui->setupUi(this);
    retranslate();
    // Set before the delegate is built: Qt calls slots in the order they were connected, so the
    // view has dealt with inserted or removed rows before the delegate's signal makes
    // layoutchanged open editors on them.
    m_ui->tableView->setModel(m_model);
    m_ui->tableView->setStyleSheet(QString::fromLatin1(kTableStyle));
    m_delegate = new transformmodelwidgetdelegate(m_model, this);
    connect(m_delegate,
            &transformmodelwidgetdelegate::rowsChanged,
            this,
            &transformerrorwidget::layoutchanged);
    // The view does not take ownership of a delegate; this one belongs to the window as its
    // parent.
    m_ui->tableView->setItemDelegate(m_delegate);
    m_ui->tableView->verticalHeader()->hide();
    QHeaderView *header = m_ui->tableView->horizontalHeader();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    connect(m_model,
            &QAbstractItemModel::layoutChanged,
            this,
            &transformerrorwidget::layoutchanged);
    // Rows already in the model trigger no change signal, so their buttons are opened by this one
    // delayed call. With the window as context, the call is dropped if the window goes first.
    QTimer::singleShot(10, this, &transformerrorwidget::layoutchanged);
    addCloseShortcut(this);
    m_ui->tableView->setColumnWidth(0, 300);
    connect(m_model, &transformmodel::removed_id, this, &transformerrorwidget::removed_id);
}

transformerrorwidget::~transformerrorwidget() = default;

void transformerrorwidget::retranslate()
{
    setWindowTitle(tr("Synchronization errors"));
    m_ui->titleLabel->setText(tr("%1 has detected the following synchronization problems")
                                  .arg(WhiteLabel::instance()->productName()));
}

void transformerrorwidget::openEditor(const QModelIndex &index)
{
    if (m_openRows.contains(index.row()))
        return;
    m_openRows.insert(index.row());
    m_ui->tableView->openPersistentEditor(index);
}

void transformerrorwidget::closeEditors()
{
    for (int row : qAsConst(m_openRows)) {
        // After a removal the record may name rows past the end: with rows 0 to 2 recorded and two
        // left, 0 and 1 are closed and 2 is skipped.
        if (row < m_model->rowCount())
            m_ui->tableView->closePersistentEditor(m_model->index(row, 0));
    }
    m_openRows.clear();
}

void transformerrorwidget::layoutchanged()
{
    // Has to come first, because openEditor passes over a row still recorded and would leave its
    // old button and text.
    closeEditors();
    m_model->forEachIndex([this](const QModelIndex &index) { openEditor(index); }, 0);
    // New rows may need a wider button column.
    m_ui->tableView->resizeColumnToContents(0);
}

void transformerrorwidget::removed_id(int itemType, int id)
{
    Q_UNUSED(itemType)
    Q_UNUSED(id)
    closeEditors();
}

void transformerrorwidget::closeEvent(QCloseEvent *event)
{
    emit closed();
    QWidget::closeEvent(event);
}

void transformerrorwidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The row texts come from the model, so it has to renew them too.
        m_model->refresh();
    }
    QWidget::changeEvent(event);
}
