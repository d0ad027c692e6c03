#pragma once

#include "foundation/error.h"

#include <QAbstractItemDelegate>
#include <QDateTime>
#include <QPointer>

class Mountpoint;
class MountpointModel;

// Paints the rows of the backup folder list: the folder icon, the name, a
// state line, a progress or schedule line and a percentage, four HTML blocks
// at fixed offsets (the last two placed by the view's width); an empty list
// shows the hint to drop folders there. Every row is 50 pixels high. Lives on
// the GUI thread; the model and the view belong to the main window.
class mwFolderDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    // The three text blocks a folder row draws, as HTML; an empty text
    // draws nothing (an empty span draws an empty block).
    struct Blocks
    {
        QString state;
        QString progress;
        QString percentage;
    };

    explicit mwFolderDelegate(MountpointModel *model, QObject *parent = nullptr);

    // The list view, for the width and height the blocks are placed by.
    void setView(QWidget *view) { m_view = view; }

    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The texts of a folder row under the account's lock error at `now`.
    static Blocks blocksFor(const Mountpoint &folder, const Error &lockError, const QDateTime &now);
    // The hint of an empty list.
    static QString emptyHint();

private:
    static QString stateLine(const Mountpoint &folder);
    static QString progressLine(const Mountpoint &folder,
                                const Error &lockError,
                                const QDateTime &now);
    static QString percentage(const Mountpoint &folder, const Error &lockError);

    MountpointModel *m_model;
    QPointer<QWidget> m_view;
};
