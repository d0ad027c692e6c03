#pragma once

#include <QWidget>

// One of the warning pop-up's four pointer widgets (top, bottom, left,
// right). It draws nothing itself; the pop-up's placement records on the
// bottom one which side it points from and how far along. GUI thread,
// owned by the pop-up's form.
class trianglewidget : public QWidget
{
    Q_OBJECT

public:
    enum Side { Top = 0, Bottom = 1, Left = 2, Right = 3 };

    explicit trianglewidget(QWidget *parent = nullptr);

    int side() const { return m_side; }
    void setSide(int side) { m_side = side; }
    int offset() const { return m_offset; }
    void setOffset(int offset) { m_offset = offset; }

    // The side's name in the placement's log: "Top", "Bottom", "Left" or
    // "Right"; empty for any other number.
    static QString sideName(int side);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side = Bottom;
    int m_offset = 0;
};
