#pragma once

#include <QLabel>
#include <QList>
#include <QToolButton>
#include <QWidget>

class QGridLayout;

// The image folder of a tab's key name: "General" → "general", "Downloads"
// → "status", "Browse" → "folders", any other name in lower case.
QString buttonImageDirectory(const QString &name);

// The icon part of a tab button: tells when the mouse enters and leaves.
class MWMainToolButton : public QToolButton
{
    Q_OBJECT

public:
    using QToolButton::QToolButton;

signals:
    void mouseEnter();
    void mouseLeave();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

// The caption part of a tab button: tells when the mouse enters and leaves.
class MWMainLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void mouseEnter();
    void mouseLeave();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

// One of the main window's four tab buttons ("General", "Browse",
// "Downloads", "Settings"): an icon over a caption, each in three looks
// (normal, hovered, selected) from the edition's image set and tab colours.
// Once selected it ignores hover and clicks until its manager deselects it.
// GUI thread; the main window's layout owns it.
class MWMainWButton : public QWidget
{
    Q_OBJECT

public:
    MWMainWButton(const QString &name, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    MWMainToolButton *iconButton() const { return m_button; }
    MWMainLabel *caption() const { return m_label; }

    // The icon of a look: "" normal, "over" or "selected".
    QString getIconForStatus(const QString &status) const;
    // Where the edition's tab images are.
    static QString imageBase();

public slots:
    void updateForState(const QString &state);
    void clickedEvent();
    void forceClickEvent();
    void mouseEnter();
    void mouseLeave();
    void forceMouseLeave();

signals:
    // The button became selected, by the user or by forceClickEvent.
    void mouseClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void prepareButton();
    void prepareLabel();
    QString captionStyle(const QString &background, const QString &colour) const;

    bool m_selected = false;
    QGridLayout *m_layout = nullptr;
    MWMainToolButton *m_button = nullptr;
    MWMainLabel *m_label = nullptr;
    QString m_name;
};

// Keeps exactly one of its tab buttons selected: a button the user selects
// returns every other one to the normal look.
class MWMainWButtonManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void addButton(MWMainWButton *button);
    QList<MWMainWButton *> buttons() const { return m_buttons; }

private:
    void selectOnly(MWMainWButton *selected);

    QList<MWMainWButton *> m_buttons;
};
