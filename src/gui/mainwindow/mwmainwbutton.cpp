/*
 * Drives tab buttons made of an icon over a caption, and keeps a group of them to one selection.
 * Enter and leave signals from both parts lead to updateForState, which swaps the icon and the
 * caption's style sheet. A click sets m_selected and emits mouseClicked; the manager answers by
 * clearing that flag on the other buttons and returning them to the normal look. While the flag is
 * set, hover and further clicks change nothing.
 */
#include "gui/mainwindow/mwmainwbutton.h"

#include "foundation/whitelabel.h"
#include "gui/mainwindow/mainwindowresources.h"

#include <QGridLayout>
#include <QHash>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

QString buttonImageDirectory(const QString &name)
{
    if (name == QLatin1String("General"))
        return QStringLiteral("general");
    if (name == QLatin1String("settings"))
        return QStringLiteral("settings");
    if (name == QLatin1String("Downloads"))
        return QStringLiteral("status");
    if (name == QLatin1String("Browse"))
        return QStringLiteral("folders");
    return name.toLower();
}

namespace {

// The tab icons, each read once (GUI thread only): a QIcon made from a file
// decodes the image anew, and every window and every hover asks again.
// Kept to the end of the process, like the images themselves.
QIcon tabIcon(const QString &path)
{
    // The key is the full path, which includes the image set, the folder and the look, so two
    // looks or two image sets can't share an entry.
    static auto *icons = new QHash<QString, QIcon>;
    auto found = icons->constFind(path);
    if (found == icons->cend())
        found = icons->insert(path, QIcon(path));
    return *found;
}

// The one style all tab buttons share (GUI thread only): made and polished
// once, not once per button of every window. Kept to the end of the process,
// as QApplication keeps its own.
QStyle *tabButtonStyle()
{
    static QStyle *const style = QStyleFactory::create(QStringLiteral("fusion"));
    return style;
}

} // namespace

void MWMainToolButton::enterEvent(QEvent *)
{
    emit mouseEnter();
}

void MWMainToolButton::leaveEvent(QEvent *)
{
    emit mouseLeave();
}

void MWMainLabel::enterEvent(QEvent *)
{
    emit mouseEnter();
}

void MWMainLabel::leaveEvent(QEvent *)
{
    emit mouseLeave();
}

MWMainWButton::MWMainWButton(const QString &name, QWidget *)
    : QWidget(nullptr)
    , m_name(name)
{
    initMainWindowResources();
    setMaximumSize(86, 70);
    prepareLabel();
    prepareButton();
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_button, 0, 0, Qt::AlignCenter);
    m_layout->addWidget(m_label, 1, 0, Qt::AlignCenter);
    // The icon reports a completed click through QToolButton. A press on the caption is not
    // handled by QLabel, so it travels up to this widget's mousePressEvent instead.
    connect(m_button, &QToolButton::clicked, this, &MWMainWButton::clickedEvent);
    // Hovering either part counts as hovering the tab. Moving from icon to caption gives a leave
    // and then an enter, which ends in the hover look again.
    connect(m_button, &MWMainToolButton::mouseEnter, this, &MWMainWButton::mouseEnter);
    connect(m_label, &MWMainLabel::mouseEnter, this, &MWMainWButton::mouseEnter);
    connect(m_button, &MWMainToolButton::mouseLeave, this, &MWMainWButton::mouseLeave);
    connect(m_label, &MWMainLabel::mouseLeave, this, &MWMainWButton::mouseLeave);
}

QString MWMainWButton::imageBase()
{
    return WhiteLabel::instance()->hasCustomImages()
               ? QStringLiteral(":/images/images/buttons/")
               : QStringLiteral(":/images/non-wl-images/guibuttons/");
}

QString MWMainWButton::getIconForStatus(const QString &status) const
{
    const QString directory = buttonImageDirectory(m_name);
    // For the name "Downloads" the directory is "status": an empty status ends in
    // status/status.png, and "over" ends in status/status-over.png.
    if (status.isEmpty())
        return imageBase() + QStringLiteral("%1/%2.png").arg(directory, directory);
    return imageBase() + QStringLiteral("%1/%2-%3.png").arg(directory, directory, status);
}

QString MWMainWButton::captionStyle(const QString &background, const QString &colour) const
{
    // The three values go in with one arg() call, so a percent sign inside one of them is not
    // taken for a placeholder.
    return QStringLiteral("background-image: url(%1%2);color:%3;font-size:11px;font-weight:normal;")
        .arg(imageBase(), background, colour);
}

void MWMainWButton::prepareButton()
{
    m_button = new MWMainToolButton(this);
    m_button->setFixedSize(86, 46);
    m_button->setAutoRaise(false);
    m_button->setFocusPolicy(Qt::NoFocus);
    // The factory returns null if it has no such style; the button then keeps the application's
    // style. setStyle takes no ownership, so a button that is destroyed leaves the shared style
    // alone.
    if (QStyle *style = tabButtonStyle())
        m_button->setStyle(style);
    m_button->setIconSize(QSize(86, 46));
    m_button->setIcon(tabIcon(getIconForStatus(QString())));
    m_button->setStyleSheet(QStringLiteral("QToolButton { border:none; }color:")
                            + WhiteLabel::instance()->tabTextColor()
                            + QStringLiteral(";QToolButton:pressed { border:0px; }"));
}

void MWMainWButton::prepareLabel()
{
    m_label = new MWMainLabel(this);
    m_label->setMinimumSize(86, 26);
    m_label->setMaximumSize(86, 26);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label->setStyleSheet(QStringLiteral("background-image: url(%1txtbg.png);padding:0px;color:%2;"
                                          "font-size:11px;font-weight:normal;")
                               .arg(imageBase(), WhiteLabel::instance()->tabTextColor()));
}

// Selection is a latch: "selected" sets m_selected, and from then on the other states return early
// until setSelected(false) clears it. A state other than "selected" and "over" gives the normal
// look. No signal is emitted here, so the look can be changed without telling the manager.
void MWMainWButton::updateForState(const QString &state)
{
    const WhiteLabel *edition = WhiteLabel::instance();
    if (state == QLatin1String("selected")) {
        m_selected = true;
        m_button->setIcon(tabIcon(getIconForStatus(state)));
        m_label->setStyleSheet(
            captionStyle(QStringLiteral("txtbg-selected.png"), edition->tabSelectedTextColor()));
        return;
    }
    if (m_selected)
        return;
    if (state == QLatin1String("over")) {
        m_button->setIcon(tabIcon(getIconForStatus(state)));
        m_label->setStyleSheet(
            captionStyle(QStringLiteral("txtbg-over.png"), edition->tabHoverTextColor()));
        return;
    }
    m_button->setIcon(tabIcon(getIconForStatus(QString())));
    m_label->setStyleSheet(captionStyle(QStringLiteral("txtbg.png"), edition->tabTextColor()));
}

void MWMainWButton::clickedEvent()
{
    // Keeps mouseClicked to one emission per selection, whichever of the several click paths leads
    // here.
    if (m_selected)
        return;
    // The look and flag are set before the signal, because the manager's selectOnly skips this
    // button and changes only the others.
    updateForState(QStringLiteral("selected"));
    emit mouseClicked();
}

void MWMainWButton::forceClickEvent()
{
    clickedEvent();
}

void MWMainWButton::mouseEnter()
{
    if (!m_selected)
        updateForState(QStringLiteral("over"));
}

void MWMainWButton::mouseLeave()
{
    // No test of m_selected is needed: updateForState itself leaves a selected button as it is.
    updateForState(QString());
}

void MWMainWButton::forceMouseLeave()
{
    mouseLeave();
}

void MWMainWButton::mousePressEvent(QMouseEvent *)
{
    // Selects on the press already; the release that follows then finds m_selected set and emits
    // nothing more.
    clickedEvent();
}

void MWMainWButton::mouseReleaseEvent(QMouseEvent *)
{
    clickedEvent();
}

void MWMainWButtonManager::addButton(MWMainWButton *button)
{
    m_buttons.append(button);
    // With the manager as context object, the connection ends when either the manager or the
    // button is destroyed. The list holds plain pointers, so a button must live as long as
    // selections are still made in its group.
    connect(button, &MWMainWButton::mouseClicked, this, [this, button] { selectOnly(button); });
}

void MWMainWButtonManager::selectOnly(MWMainWButton *selected)
{
    for (MWMainWButton *button : qAsConst(m_buttons)) {
        if (button == selected)
            continue;
        // The flag must be cleared first: with it still set, forceMouseLeave would return early in
        // updateForState and the old tab would keep its selected look.
        button->setSelected(false);
        button->forceMouseLeave();
    }
}
