#pragma once

#include "gui/browse/mwmodelfilterproxy.h"

#include <QItemDelegate>
#include <QPointer>
#include <QPushButton>

// The Browse list's rows: 40 pixels high. GUI thread.
class mwTableViewDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The share button of a Browse file row: "Share", or "Unshare" for a file
// that has a public link; its text follows a language change.
class MPushButtonAttr : public QPushButton
{
    Q_OBJECT

public:
    MPushButtonAttr(bool shared, QWidget *parent = nullptr);

    bool isShared() const { return m_shared; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();

    bool m_shared;
};

// The public-link column (view column 3) of the Browse list: a share button
// on every file row, an empty widget on folder, revision and other rows. The
// main window opens the editor persistently per row and follows
// shareLinkClicked. GUI thread; the proxy belongs to the main window.
class MSharedFileDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    static constexpr int ShareColumn = 3;

    // Both arguments are ignored: the delegate has no parent.
    explicit MSharedFileDelegate(QObject *view = nullptr, QObject *parent = nullptr);

    void setProxy(mwModelFilterProxy *proxy) { m_proxy = proxy; }

    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

signals:
    // The share button of that proxy row was clicked.
    void shareLinkClicked(int row);

private:
    QPointer<mwModelFilterProxy> m_proxy;
};
