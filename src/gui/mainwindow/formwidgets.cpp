#include "gui/mainwindow/formwidgets.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVector>
#include <QWheelEvent>

#include <algorithm>

void mComboBox::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void mSlider::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

int mSlider::tickCentre(int value) const
{
    // As the styles draw ticks: the handle's travel is the width less its
    // length, and a tick stands under the handle's middle.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const int length = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
    return QStyle::sliderPositionFromValue(minimum(),
                                           maximum(),
                                           value,
                                           width() - length,
                                           option.upsideDown)
           + length / 2;
}

TickLabels::TickLabels(mSlider *slider, QBoxLayout *rowLayout, const QList<QLabel *> &labels)
    : m_slider(slider)
    , m_labels(labels)
{
    QWidget *owner = rowLayout->parentWidget();
    auto *parentLayout = qobject_cast<QBoxLayout *>(rowLayout->parent());
    const int index = parentLayout ? parentLayout->indexOf(rowLayout) : -1;
    // The row's other items are the stretching gaps between the labels.
    while (QLayoutItem *item = rowLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            if (!m_labels.contains(qobject_cast<QLabel *>(widget)))
                widget->hide();
        }
        delete item;
    }
    if (parentLayout && index >= 0) {
        delete parentLayout->takeAt(index);
        parentLayout->insertWidget(index, this);
    } else {
        setParent(owner);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A size smaller than the page's: five labels share a slider's width.
    QFont font = this->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    else
        font.setPixelSize(std::max(1, font.pixelSize() * 85 / 100));
    for (QLabel *label : qAsConst(m_labels)) {
        label->setParent(this);
        label->setFont(font);
    }
    // The slider moves or resizes with its own layout, which may not
    // resize this row.
    slider->installEventFilter(this);
}

QSize TickLabels::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLabel *label : m_labels) {
        width += label->sizeHint().width();
        height = std::max(height, label->sizeHint().height());
    }
    return {width, height};
}

QSize TickLabels::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void TickLabels::place()
{
    // Not a slider any more while its destructor runs (a hide or move event
    // on the way out): qobject_cast, unlike QPointer's cast, knows that.
    const mSlider *slider = qobject_cast<const mSlider *>(m_slider.data());
    if (!slider || m_labels.isEmpty())
        return;
    const int interval = slider->tickInterval() > 0 ? slider->tickInterval() : slider->pageStep();
    const auto toRow = [this, slider](int sliderX) {
        return mapFromGlobal(slider->mapToGlobal(QPoint(sliderX, 0))).x();
    };
    // The labels stay within the slider's width, in order, a small gap
    // apart: centred on their ticks where there is room, else moved aside
    // as little as that takes.
    const int low = std::max(0, toRow(0));
    const int high = std::min(width(), toRow(slider->width()));
    constexpr int Gap = 4;
    const int count = m_labels.size();
    QVector<int> lefts(count);
    QVector<int> widths(count);
    for (int i = 0; i < count; ++i) {
        const int value = std::min(slider->minimum() + i * interval, slider->maximum());
        widths[i] = m_labels.at(i)->sizeHint().width();
        lefts[i] = toRow(slider->tickCentre(value)) - widths[i] / 2;
    }
    for (int i = 0; i < count; ++i)
        lefts[i] = std::max(lefts[i], i == 0 ? low : lefts[i - 1] + widths[i - 1] + Gap);
    for (int i = count - 1; i >= 0; --i)
        lefts[i] = std::min(lefts[i], i == count - 1 ? high - widths[i] : lefts[i + 1] - Gap - widths[i]);
    for (int i = 0; i < count; ++i)
        m_labels.at(i)->setGeometry(std::max(lefts[i], 0), 0, widths[i], height());
}

bool TickLabels::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::LayoutRequest: // a label's text changed
        updateGeometry();
        place();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TickLabels::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_slider.data()
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move
            || event->type() == QEvent::Show || event->type() == QEvent::StyleChange)) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void OnHoverWidget::childEvent(QChildEvent *event)
{
    QObject *child = event->child();
    if (event->added() && !m_watched.contains(child)) {
        child->installEventFilter(this);
        m_watched.insert(child);
    } else if (event->removed() && m_watched.contains(child)) {
        child->removeEventFilter(this);
        m_watched.remove(child);
    }
    QWidget::childEvent(event);
}

bool OnHoverWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType() || !m_watched.contains(watched))
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Enter:
        widget->setFocus(Qt::OtherFocusReason);
        m_over = true;
        break;
    case QEvent::Leave:
        widget->clearFocus();
        m_over = false;
        break;
    case QEvent::KeyPress:
        m_pressed = true;
        if (m_over)
            emit key_toggle(Qt::Key(static_cast<QKeyEvent *>(event)->key()), true);
        break;
    case QEvent::KeyRelease:
        if (m_over && m_pressed)
            emit key_toggle(Qt::Key(static_cast<QKeyEvent *>(event)->key()), false);
        break;
    default:
        break;
    }
    return false;
}
