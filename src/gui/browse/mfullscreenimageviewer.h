#pragma once

#include "download/browse/treemodel.h"

#include <QList>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>

class MDoubleClickLabel;
class QAction;
class QTimer;
class treeItem;

// A top-level black window that shows one remote image at full size and
// steps through the images of its folder. It shows what is cached at once
// (the original, else the large thumbnail scaled, else dots) and fetches the
// original; once that arrives, the neighbours' thumbnails and originals are
// fetched too, so that stepping is quick. Originals are fetched only for
// still images the image reader decodes, up to OriginalLimit bytes; other
// files show their large thumbnail. GUI thread only.
class MFullScreenImageViewer : public QMainWindow
{
    Q_OBJECT

public:
    // Originals larger than this (by the tree's size) are not fetched.
    static constexpr qint64 OriginalLimit = 64 * 1024 * 1024;

    MFullScreenImageViewer(const QModelIndex &index,
                           treeModel *model,
                           treeItem *file,
                           QWidget *parent = nullptr);

    // Whether the original of the file is fetched and shown, or only its
    // large thumbnail.
    static bool showsOriginal(const treeItem *file);

    QModelIndex shownIndex() const { return m_index; }

signals:
    void closedByUser();

public slots:
    void escapePressed();
    void loadImage();
    void loadOriginalImage();
    void originalImageLoaded(const QString &uri);
    void thumbnailLoaded(const QString &uri, const QString &md5);
    void nextImageClicked();
    void prevImageClicked();
    void start_animation();
    void animate();
    void stop_animation();
    void contextMenuRequested(const QPoint &pos);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QAction *addShortcut(const QString &text,
                         const QKeySequence &key,
                         void (MFullScreenImageViewer::*slot)());
    void step(bool forward);
    void showImage(const QString &md5, int size);
    void prefetchAround();
    QString shownMd5() const;
    treeItem *shownItem() const;

    MDoubleClickLabel *m_iconLabel;
    treeItem *m_file; // not owned
    QPersistentModelIndex m_index;
    QPointer<treeModel> m_model; // not owned
    QTimer *m_dotsTimer = nullptr;
    QList<QAction *> m_menuActions;
    int m_dotsBase = 0;
};
