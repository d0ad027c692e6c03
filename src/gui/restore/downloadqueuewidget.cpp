/*
 * Lists the restore queues in a table and keeps a live button in the last column of each row. The
 * delegate builds the button from the queue's state at that moment and sends its click to the
 * model by queue id. Row changes reach the window through the delegate's rowsChanged, other
 * updates straight from the model, and all of them end in layoutchanged, which closes and reopens
 * the editors. m_openRows records the row numbers whose editor is open.
 */
#include "gui/restore/downloadqueuewidget.h"

#include "gui/models/downloadqueuemodel.h"
#include "ui_downloadqueuewidget.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>

namespace {

// The row buttons look like underlined links, lighter under the mouse.
const char *const buttonSheet =
    "QPushButton{\tborder:0px;\tbackground-color: rgba(255, 255, 255, 0);\ttext-align:center;"
    "\tcolor: rgb(15, 24, 255);    text-decoration:underline;}"
    "QPushButton::hover {\tcolor: rgb(97, 143, 255);}";

} // namespace

DownloadQueueWidgetButtonDelegate::DownloadQueueWidgetButtonDelegate(DownloadQueueModel *model)
    : m_model(model)
{
    connect(model,
            &QAbstractItemModel::rowsRemoved,
            this,
            &DownloadQueueWidgetButtonDelegate::rowsRemoved);
    connect(model,
            &QAbstractItemModel::rowsInserted,
            this,
            &DownloadQueueWidgetButtonDelegate::rowsInserted);
}

QWidget *DownloadQueueWidgetButtonDelegate::createEditor(QWidget *parent,
                                                         const QStyleOptionViewItem &option,
                                                         const QModelIndex &index) const
{
    const auto *queue = static_cast<const DownloadQueueRow *>(index.internalPointer());
    // Other columns, and rows without a record, fall back to the stock editor.
    if (!index.isValid() || index.column() != m_model->columnCount() - 1 || !queue)
        return QItemDelegate::createEditor(parent, option, index);

    auto *editor = new QWidget(parent);
    auto *layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Label and click action are both fixed here, so a later change of state shows only once the
    // editor is made anew. A queue with completed equal to total gets "Clear" even if ended is not
    // set.
    const bool complete = queue->ended || queue->completed == queue->total;
    auto *button = new QPushButton(complete ? QObject::tr("Clear") : QObject::tr("Abort"), editor);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(button);
    // The click may come long after this call, when the row's record could be gone, so the lambda
    // keeps the id and not the pointer.
    const int id = queue->id;
    // createEditor is const but the slots are not. As the connection's context, self also ends the
    // connection when the delegate is destroyed.
    auto *self = const_cast<DownloadQueueWidgetButtonDelegate *>(this);
    if (complete)
        connect(button, &QPushButton::clicked, self, [self, id] { self->clearClicked(id); });
    else
        connect(button, &QPushButton::clicked, self, [self, id] { self->abortClicked(id); });
    return editor;
}

void DownloadQueueWidgetButtonDelegate::abortClicked(int id)
{
    m_model->abort(id);
}

void DownloadQueueWidgetButtonDelegate::clearClicked(int id)
{
    m_model->clear(id);
}

void DownloadQueueWidgetButtonDelegate::rowsRemoved(const QModelIndex &, int, int)
{
    emit rowsChanged();
}

void DownloadQueueWidgetButtonDelegate::rowsInserted(const QModelIndex &, int, int)
{
    emit rowsChanged();
}

DownloadQueueWidget::DownloadQueueWidget(DownloadQueueModel *model, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::DownloadQueueWidget>())
    , m_model(model)
{
    m_ui->setupUi(this);
    m_ui->tableView->setModel(model);
    m_ui->tableView->setStyleSheet(QString::fromLatin1(buttonSheet));
    setTexts();

    m_delegate = new DownloadQueueWidgetButtonDelegate(model);
    m_delegate->setParent(this);
    connect(m_delegate,
            &DownloadQueueWidgetButtonDelegate::rowsChanged,
            this,
            &DownloadQueueWidget::layoutchanged);
    connect(model, &DownloadQueueModel::rows_updated, this, &DownloadQueueWidget::layoutchanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &DownloadQueueWidget::layoutchanged);
    // The view does not take ownership of a delegate, which is why it was given this window as
    // parent.
    m_ui->tableView->setItemDelegate(m_delegate);
    m_ui->tableView->verticalHeader()->hide();
    QHeaderView *header = m_ui->tableView->horizontalHeader();
    header->setStretchLastSection(true);
    // Needs the model set above: the header has sections only for the model's columns.
    for (int section = 0; section <= 4; ++section)
        header->setSectionResizeMode(section, QHeaderView::ResizeToContents);
}

DownloadQueueWidget::~DownloadQueueWidget() = default;

void DownloadQueueWidget::setTexts()
{
    setWindowTitle(tr("Download queues"));
    m_ui->descriptionLabel->setText(tr("Below is a list of all the downloads you have started."));
}

void DownloadQueueWidget::layoutchanged()
{
    // Works in two passes, because opening an editor where one is already open would keep the old
    // button. With rows 0 and 1 open and row 2 appended, the first pass closes 0 and 1, and the
    // second opens 0, 1 and 2.
    const int lastColumn = m_model->columnCount() - 1;
    QTableView *view = m_ui->tableView;
    // Every row's editor is made anew, for the row's counts as they are now.
    m_model->forEachRow(
        [this, view](const QModelIndex &index) {
            if (m_openRows.remove(index.row()))
                view->closePersistentEditor(index);
        },
        lastColumn);
    m_model->forEachRow(
        [this, view](const QModelIndex &index) {
            if (!m_openRows.contains(index.row())) {
                m_openRows.insert(index.row());
                view->openPersistentEditor(index);
            }
        },
        lastColumn);
}

void DownloadQueueWidget::closeEvent(QCloseEvent *event)
{
    emit closed();
    // Deletion waits for the event loop, so the base handler below still runs on a live object.
    deleteLater();
    QWidget::closeEvent(event);
}

void DownloadQueueWidget::showEvent(QShowEvent *event)
{
    // The constructor opens no editors, so a first show without any model signal would otherwise
    // have no buttons.
    layoutchanged();
    QWidget::showEvent(event);
}

void DownloadQueueWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        setTexts();
    QWidget::changeEvent(event);
}
