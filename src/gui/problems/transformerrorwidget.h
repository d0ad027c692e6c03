#pragma once

#include <QSet>
#include <QWidget>

#include <memory>

class QModelIndex;
class transformmodel;
class transformmodelwidgetdelegate;

namespace Ui {
class transformerrorwidget;
}

// The "Synchronization errors" window: the synchronisation errors' list,
// each row with a link-styled button (the delegate's editor, kept open) that
// opens the row's details. After every change of the rows every row gets a
// fresh button. Closing it (also Ctrl+W) emits closed() and only hides it:
// the tray keeps its one window. GUI thread; the model is not owned and
// outlives the window.
class transformerrorwidget : public QWidget
{
    Q_OBJECT

public:
    explicit transformerrorwidget(transformmodel *model, QWidget *parent = nullptr);
    ~transformerrorwidget() override;

    transformmodelwidgetdelegate *delegate() const { return m_delegate; }

signals:
    void closed();

public slots:
    // Closes every row's button, then opens one for every row.
    void layoutchanged();
    // A row is about to go: every button is closed (the change that follows
    // opens them again for the rows left).
    void removed_id(int itemType, int id);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void openEditor(const QModelIndex &index);
    void closeEditors();

    std::unique_ptr<Ui::transformerrorwidget> m_ui;
    transformmodel *m_model;
    transformmodelwidgetdelegate *m_delegate;
    QSet<int> m_openRows; // rows whose button is open
};
