#pragma once

#include <QLabel>
#include <QString>

// One path component of the Browse page's location line. The main window
// lays the crumbs side by side, one per level the user opened: the last is
// the current location, in bold; the ones before it are links, in the
// edition's accent colour, that lead back to their level (linkClicked).
// The first crumb has no separator before it and stays bold.
// GUI thread only; owned by the location line it sits in.
class MBreadCrumb : public QLabel
{
    Q_OBJECT

public:
    static const QString PlainSheet;
    static const QString HighlightedSheet;

    MBreadCrumb(bool isFirst, const QString &text, QWidget *parent = nullptr);

    // Shows the text as a link or as plain text, with the plain sheet.
    void rebuild(bool asLink);
    // The highlighted sheet applies when set or for the first crumb.
    void setHighlighted(bool highlighted);
    // Stores the text and shows it unchanged.
    void setLabel(const QString &text);
    // Makes the crumb the highlighted current location, "/ text".
    void setCurrent(const QString &text);
    // The path component, without markup.
    QString text() const { return m_text; }
    void markClicked() { m_clicked = true; }
    bool wasClicked() const { return m_clicked; }

    bool isFirst() const { return m_isFirst; }
    bool isLink() const { return m_asLink; }
    bool isHighlighted() const { return m_highlighted; }

signals:
    void linkClicked();

public slots:
    // Any link of the crumb counts, whatever its target.
    void linkActivatedSlot(const QString &link);

private:
    bool m_clicked = false;
    bool m_asLink = false;
    bool m_highlighted = false;
    bool m_isFirst = false;
    QString m_text;
};
