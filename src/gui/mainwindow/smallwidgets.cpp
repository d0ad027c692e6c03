/*
 * Provides a clickable container, a wrapping layout and the interface language names. FlowLayout
 * does its placing in doLayout: setGeometry runs it to move the items and heightForWidth runs it
 * only to measure, so both break lines by the same rule. Spacings come from the constructor or,
 * when negative, from the layout's parent through smartSpacing. The language functions stand apart
 * from the widgets.
 */
#include "gui/mainwindow/smallwidgets.h"

#include <QStyle>
#include <QWidget>

mouseoverWidget::mouseoverWidget(QWidget *parent)
    : QWidget(parent)
{}

void mouseoverWidget::enterEvent(QEvent *)
{
    setCursor(Qt::PointingHandCursor);
}

void mouseoverWidget::leaveEvent(QEvent *)
{
    setCursor(Qt::ArrowCursor);
}

// The empty body leaves the press accepted; QWidget's own handler would ignore it and pass it on
// to the parent.
void mouseoverWidget::mousePressEvent(QMouseEvent *) {}

void mouseoverWidget::mouseReleaseEvent(QMouseEvent *)
{
    emit mouseClicked();
}

FlowLayout::FlowLayout(int margin, int hSpacing, int vSpacing)
    : m_hSpace(hSpacing)
    , m_vSpace(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // QLayout does not know how a subclass stores its items, so they are deleted here. Deleting
    // the item of a widget does not delete the widget.
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::horizontalSpacing() const
{
    // Zero is a real spacing; only a negative value asks the parent or its style.
    return m_hSpace >= 0 ? m_hSpace : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return m_vSpace >= 0 ? m_vSpace : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The height of 0 does no harm, since doLayout wraps by width and never reads the height of
    // the rectangle.
    return doLayout(QRect(0, 0, width, 0), true);
}

int FlowLayout::count() const
{
    return m_items.size();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, which is how Qt's loops over a layout find its
    // end.
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // The item leaves the list, so the caller now owns it and the destructor no longer deletes it.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const
{
    // Since lines can wrap, room for the widest and the tallest item is enough: 50x20 and 80x10
    // give 80x20, plus the margins.
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

// Three items of 40x20 with spacings of 10, no margins and a width of 100: the first two start at
// x 0 and 50, the third would end at 140 and so moves to x 0, y 30. The result is 30 + 20 = 50.
int FlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect area = rect.adjusted(left, top, -right, -bottom);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        const QWidget *widget = item->widget();
        int spaceX = horizontalSpacing();
        // -1 means that neither the constructor nor the parent gave a spacing, so the style of the
        // item's own widget decides.
        if (spaceX == -1 && widget)
            spaceX = widget->style()->layoutSpacing(QSizePolicy::PushButton,
                                                    QSizePolicy::PushButton,
                                                    Qt::Horizontal);
        int spaceY = verticalSpacing();
        if (spaceY == -1 && widget)
            spaceY = widget->style()->layoutSpacing(QSizePolicy::PushButton,
                                                    QSizePolicy::PushButton,
                                                    Qt::Vertical);
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + spaceX;
        // Only a line that holds an item breaks: an item wider than the
        // width stays on its own line.
        if (nextX - spaceX > area.right() && lineHeight > 0) {
            x = area.x();
            y = y + lineHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // y already includes the top margin, so only the bottom one is added; taking off rect.y()
    // turns the position into a height.
    return y + lineHeight - rect.y() + bottom;
}

int FlowLayout::smartSpacing(QStyle::PixelMetric metric) const
{
    QObject *owner = parent();
    if (!owner)
        return -1;
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    // The parent of a layout is either a widget or another layout, so the cast holds here, and a
    // nested layout takes over the outer one's spacing.
    return static_cast<QLayout *>(owner)->spacing();
}

QStringList enabledLanguages()
{
    // A code added here also needs a row in languageName, or its name comes back empty. The table
    // there may hold more languages than are offered.
    return {QStringLiteral("en"), QStringLiteral("nb")};
}

QString languageName(const QString &code)
{
    static const QList<QPair<QString, QString>> names{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("nb"), QStringLiteral("Norsk")},
        {QStringLiteral("sv"), QStringLiteral("Svenska")},
        {QStringLiteral("da"), QStringLiteral("Dansk")},
        {QStringLiteral("fi"), QStringLiteral("Suomi")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("nl"), QStringLiteral("Nederlands")},
        {QStringLiteral("cs"), QString::fromUtf8("Česko")},
        {QStringLiteral("sr"), QString::fromUtf8("Српска")},
        {QStringLiteral("fr"), QString::fromUtf8("Français")},
    };
    for (const auto &name : names) {
        if (name.first == code)
            return name.second;
    }
    return QString();
}
