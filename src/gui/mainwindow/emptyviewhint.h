#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractItemView;

// A grey line of text in the middle of a list that has no rows ("No
// transfers running"), so that an empty list reads as empty rather than
// broken. It follows the view's model: the text goes with the first row and
// comes back with the last one's removal. A child of the view; GUI thread.
class EmptyViewHint : public QObject
{
    Q_OBJECT

public:
    EmptyViewHint(QAbstractItemView *view, const QString &text);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // True when the view's model (if any) has no rows: the text is shown.
    bool isShown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAbstractItemView> m_view;
    QString m_text;
};
