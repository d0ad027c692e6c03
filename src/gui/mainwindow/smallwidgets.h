#pragma once

#include <QLayout>
#include <QList>
#include <QStringList>
#include <QStyle>
#include <QWidget>

// A container that shows the pointing hand while the mouse is over it and
// emits mouseClicked on a release. GUI thread.
class mouseoverWidget : public QWidget
{
    Q_OBJECT

public:
    explicit mouseoverWidget(QWidget *parent = nullptr);

signals:
    void mouseClicked();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A layout that places its items left to right and wraps them onto the next
// line where the width ends; a line break needs a line that holds an item.
// Owns its items.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int horizontalSpacing() const;
    int verticalSpacing() const;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QLayoutItem *takeAt(int index) override;

private:
    // Lays the items out in rect (or only measures, testOnly); the height used.
    int doLayout(const QRect &rect, bool testOnly) const;
    int smartSpacing(QStyle::PixelMetric metric) const;

    QList<QLayoutItem *> m_items;
    int m_hSpace;
    int m_vSpace;
};

// The interface languages this build offers, in display order.
QStringList enabledLanguages();
// The name a language is shown under in the settings page; empty for a code
// not in the table.
QString languageName(const QString &code);
