#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

struct MWFile;

namespace Ui {
class searchButton;
}

// The search field above the Browse tree. Return starts a remote search
// (searchResultParser on a thread of its own) for the typed text; while it
// runs the box is disabled and shows the text with a growing row of dots.
// The hits go to the main window (searchResultNeedsPresentation, which
// hands over the records); a failure shows a message box. The same text is
// not searched twice in a row until the tree drops its search node
// (searchRemoved). GUI thread only; owned by the Browse page.
class searchButton : public QWidget
{
    Q_OBJECT

public:
    explicit searchButton(QWidget *parent = nullptr);
    ~searchButton() override;

    // Shows the idle text unless a search is running (language change).
    void resetText();
    bool isSearching() const { return m_searching; }
    QString lastSearch() const { return m_lastSearch; }

signals:
    void gotoSearch(QString search);
    void searchResultNeedsPresentation(QList<MWFile *> files, bool ok, QString searchString);

public slots:
    void searchRemoved(const QString &search);
    void gotSearchResult(const QList<MWFile *> &files, bool ok, const QString &resultMessage);
    void returnKeyPressed();
    void clearTimerExpired();
    void abortClearTimer();
    void focused(bool on);
    void on_searchBox_textChanged(const QString &text);
    void searchTimerExpiration();

private:
    void startSearch(const QString &text);
    // The box back from searching: enabled, without dots.
    void endSearching();

    std::unique_ptr<Ui::searchButton> m_ui;
    QString m_currentText;
    QString m_idleText;
    QTimer m_clearTimer;
    int m_dots = 0;
    QTimer m_animationTimer;
    bool m_searching = false;
    QString m_lastSearch;
    // Tells the running search apart from ended ones.
    quint64 m_searchNumber = 0;
};
