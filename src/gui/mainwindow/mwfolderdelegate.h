#pragma once

#include "foundation/error.h"

#include <QAbstractItemDelegate>
#include <QCache>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPointer>
#include <QStaticText>

class Mountpoint;
class MountpointModel;

// Paints the rows of the backup folder list: the folder icon, the name, a
// state line, a progress or schedule line and a percentage, four HTML blocks
// at fixed offsets (the last two placed by the view's width; a name too long
// for its room is cut with an ellipsis before the percentage); an empty list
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
    ~mwFolderDelegate() override;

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
    // Blocks kept laid out, by their HTML (a name by its room and text):
    // four a row, for 500 rows (at most about 2.5 KB each).
    static constexpr int TextCacheSize = 2000;
    static constexpr int DocumentMargin = 4; // QTextDocument's default
    static constexpr qreal NoWrapWidth = 100000;
    // Where the name's block stands, and the room kept between its text and
    // the percentage's.
    static constexpr QPoint NameAt{50, 0};
    static constexpr int NameGap = 10;

    // A block laid out for drawing. A block that is one coloured span of
    // plain text (most are, and every name) is laid out as plain text in
    // its own font and colour, which draws the same glyphs at the same
    // places as the rich text without building a text document for it;
    // any other is laid out as rich text.
    struct Laid
    {
        QStaticText text;
        QFont base; // the painter's font it was laid out for
        bool plain = false;
        QFont font;   // of a plain block: the base with the span's size or weight
        QColor color; // of a plain block
    };

    // Draws an HTML block with its top-left corner at `at`.
    void drawBlock(QPainter *painter, const QPoint &at, const QString &html) const;
    // The same through a document laid out on the spot, in the painter's pen
    // colour: for the hint of an empty list, whose lines are centred.
    static void drawDocument(QPainter *painter, const QPoint &at, const QString &html);
    // Draws the folder's name in bold at `at`, cut with an ellipsis to
    // `width` pixels of text.
    void drawName(QPainter *painter, const QPoint &at, const QString &name, int width) const;
    // Lays out an HTML block for the painter and keeps it under `key`.
    const Laid *layOut(QPainter *painter, const QString &key, const QString &html) const;
    // Keeps a plain text laid out in `font` and drawn in `color` under `key`.
    const Laid *layOutPlain(QPainter *painter,
                            const QString &key,
                            const QString &text,
                            const QFont &font,
                            const QColor &color) const;
    static void drawText(QPainter *painter, const QPoint &at, const Laid &laid);
    static QString stateLine(const Mountpoint &folder);
    static QString progressLine(const Mountpoint &folder,
                                const Error &lockError,
                                const QDateTime &now);
    static QString percentage(const Mountpoint &folder, const Error &lockError);

    MountpointModel *m_model;
    QPointer<QWidget> m_view;
    mutable QCache<QString, Laid> m_texts;
};
