#pragma once

#include <QWidget>

#include <memory>

class transformmodel;

namespace Ui {
class transformerrordetailswidget;
}

// The "Error details" window of one row of the synchronisation errors'
// list: the problem, the path and the explanation (whose links open in the
// browser), with "Retry" for a file-name fix only. Closes itself when its
// row leaves the model and deletes itself once closed (also by Ctrl+W).
// GUI thread, built by the list window's delegate without a parent; the
// model outlives it.
class transformerrordetailswidget : public QWidget
{
    Q_OBJECT

public:
    transformerrordetailswidget(transformmodel *model,
                                int itemType,
                                int id,
                                QWidget *parent = nullptr);
    ~transformerrordetailswidget() override;

    int itemType() const { return m_itemType; }
    int id() const { return m_id; }

signals:
    void retry_clicked(int itemType, int id);

public slots:
    void on_pushButton_clicked();
    // Closes the window when the row is its own.
    void removed_id(int itemType, int id);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    std::unique_ptr<Ui::transformerrordetailswidget> m_ui;
    transformmodel *m_model;
    int m_itemType;
    int m_id;
};
