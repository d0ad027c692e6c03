/*
 * Shows one model row, found again by type and id whenever its texts are needed, so no item
 * pointer is kept that could outlive the row. The constructor fills the texts through retranslate,
 * and a language change fills them again. Retry only emits the row's type and id; the window stays
 * open until the model's removed_id names that row or the user closes it.
 */
#include "gui/problems/transformerrordetailswidget.h"

#include "gui/closeshortcut.h"
#include "gui/models/transformmodel.h"
#include "ui_transformerrordetailswidget.h"

#include <QCloseEvent>
#include <QEvent>

transformerrordetailswidget::transformerrordetailswidget(transformmodel *model,
                                                         int itemType,
                                                         int id,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::transformerrordetailswidget>())
    , m_model(model)
    , m_itemType(itemType)
    , m_id(id)
{
    // Creates the labels that retranslate fills, so it has to come first. It also connects
    // on_pushButton_clicked by its name, which must match the button's.
    m_ui->setupUi(this);
    retranslate();
    connect(m_model, &transformmodel::removed_id, this, &transformerrordetailswidget::removed_id);
    addCloseShortcut(this);
    // Only a file-name fix can be retried from here; blocks retry by
    // themselves.
    if (m_itemType != transformmodeliteminterface::FixItem)
        m_ui->pushButton->hide();
}

transformerrordetailswidget::~transformerrordetailswidget() = default;

void transformerrordetailswidget::retranslate()
{
    const transformmodeliteminterface *item = m_model->itemForId(m_itemType, m_id);
    // A row missing from the model yields empty texts instead of a null access.
    const auto query = [item](int column) {
        return item ? item->data(column, Qt::DisplayRole).toString() : QString();
    };
    setWindowTitle(tr("Error details"));
    m_ui->suggestion_label->setText(tr("Description:"));
    m_ui->suggestion_value->setText(query(transformmodeliteminterface::LongQuery));
    m_ui->path_label->setText(tr("Path:"));
    m_ui->path_value->setText(QLatin1Char('"') + query(transformmodeliteminterface::PathQuery)
                              + QLatin1Char('"'));
    m_ui->error_label->setText(tr("Problem:"));
    m_ui->error_value->setText(query(transformmodeliteminterface::ShortQuery));
    m_ui->pushButton->setText(tr("Retry"));
    // Tall enough for the wrapped explanation at the window's width.
    if (layout()->hasHeightForWidth())
        resize(width(), qMax(height(), layout()->totalHeightForWidth(width())));
}

void transformerrordetailswidget::on_pushButton_clicked()
{
    emit retry_clicked(m_itemType, m_id);
}

void transformerrordetailswidget::removed_id(int itemType, int id)
{
    // Both values must match: an id alone is not taken to be unique across the kinds of rows.
    if (itemType == m_itemType && id == m_id)
        close();
}

void transformerrordetailswidget::closeEvent(QCloseEvent *event)
{
    // Deletion waits for the event loop, so the base class can still finish handling this event.
    deleteLater();
    QWidget::closeEvent(event);
}

void transformerrordetailswidget::changeEvent(QEvent *event)
{
    // A row gone meanwhile keeps the texts shown.
    if (event->type() == QEvent::LanguageChange && m_model->itemForId(m_itemType, m_id))
        retranslate();
    QWidget::changeEvent(event);
}
