/*
 * Shows one dialog that serves both as the question and as the progress display. ask() fills the
 * fields from the given answers, runs the dialog modally, copies the input back and then leaves
 * the window open with its fields disabled, so that tell() can report what follows. Folders travel
 * as a single text with ":" between entries; ask() divides it between the check boxes and the free
 * field and joins it again afterwards. The window is built once and reused for each further
 * question.
 */
#include "devsetup/setupwindow.h"

#include "auth/wizard/standardfolders.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

namespace DevSetup {

SetupWindow::SetupWindow(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Sign in to the test service"));
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_device = new QLineEdit(this);

    auto *folders = new QVBoxLayout;
    for (const QString &name : standardfolders::names()) {
        // The two-argument arg() replaces both places in one pass, so a "%1" inside a name or path
        // is not taken for a place marker.
        auto *box =
            new QCheckBox(QStringLiteral("%1 (%2)").arg(name, standardfolders::path(name)), this);
        // The label also holds the path, so the bare name is kept as a property; ask() uses it to
        // match and to report the folder.
        box->setProperty("folder", name);
        m_standard << box;
        folders->addWidget(box);
    }
    m_others = new QLineEdit(this);
    const QString othersHint = tr("Other folders, \":\" between them");
    m_others->setPlaceholderText(othersHint);
    // Wide enough for its hint whole: a line edit's own width cuts it off.
    // Its text has 2 pixels a side within the frame's contents, and the hint
    // is elided unless that is wider than the hint's advance (a rounded
    // figure): one pixel more.
    QStyleOptionFrame frame;
    frame.initFrom(m_others);
    // initFrom() does not set the frame's line width, which the style needs in order to add the
    // frame to the contents' size.
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, m_others);
    // For a hint 200 pixels wide this asks for 205: 200, then 2 on either side, then 1.
    const QSize hintSize(m_others->fontMetrics().horizontalAdvance(othersHint) + 2 * 2 + 1,
                         m_others->sizeHint().height());
    m_others->setMinimumWidth(
        style()->sizeFromContents(QStyle::CT_LineEdit, &frame, hintSize, m_others).width());
    m_browse = new QPushButton(tr("Add folder..."), this);
    connect(m_browse, &QPushButton::clicked, this, &SetupWindow::browse);
    auto *others = new QHBoxLayout;
    others->addWidget(m_others);
    others->addWidget(m_browse);
    folders->addLayout(others);

    auto *form = new QFormLayout;
    form->addRow(tr("User"), m_user);
    form->addRow(tr("Password"), m_password);
    form->addRow(tr("Device name"), m_device);
    form->addRow(tr("Back up"), folders);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Sign in"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(form);
    layout->addWidget(m_buttons);
}

// The answers are only read until the user accepts, so a cancel leaves them unchanged.
bool SetupWindow::ask(Answers *answers, const QString &problem)
{
    m_message->setText(problem.isEmpty()
                           ? tr("Sign in with the user and password the test service printed.")
                           : problem);
    m_user->setText(answers->user);
    // The password is not filled in from the answers; it has to be typed for each attempt.
    m_password->clear();
    m_device->setText(answers->deviceName);
    const QStringList chosen = answers->folders.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Starts with all the entries and loses those that have a check box, so a name or path without
    // one stays visible in the free field. If "Music" has a box, "Music:/srv/a" ticks it and
    // leaves "/srv/a".
    QStringList others = chosen;
    for (QCheckBox *box : qAsConst(m_standard)) {
        const QString name = box->property("folder").toString();
        box->setChecked(chosen.contains(name));
        others.removeAll(name);
    }
    m_others->setText(others.join(QLatin1Char(':')));
    // Comes before the focus is set, because a disabled field does not take it.
    setInputsEnabled(true, answers->signInOnly);
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
    // exec() runs its own event loop, so timers and sockets elsewhere in the program keep working
    // while the user types.
    if (exec() != QDialog::Accepted)
        return false;
    // Open while the sign-in and the set-up run, telling how they go; a
    // refused password brings the answers back.
    setInputsEnabled(false, answers->signInOnly);
    // Accepting hid the dialog. show() brings it back without blocking, and the caller can go on.
    show();

    answers->user = m_user->text().trimmed();
    // Not trimmed, unlike the other fields: spaces may belong to a password.
    answers->password = m_password->text();
    m_password->clear();
    answers->deviceName = m_device->text().trimmed();
    QStringList folders;
    for (QCheckBox *box : qAsConst(m_standard)) {
        if (box->isChecked())
            folders << box->property("folder").toString();
    }
    // The free field may hold several entries already separated by ":", so adding it as one item
    // still gives a flat list: a ticked "Music" and "/x:/y" become "Music:/x:/y". An empty field
    // is left out, which avoids a trailing separator.
    if (!m_others->text().trimmed().isEmpty())
        folders << m_others->text().trimmed();
    answers->folders = folders.join(QLatin1Char(':'));
    return true;
}

void SetupWindow::setInputsEnabled(bool enabled, bool signInOnly)
{
    m_user->setEnabled(enabled);
    m_password->setEnabled(enabled);
    m_buttons->setEnabled(enabled);
    // The device and folder inputs need both conditions. With signInOnly they stay disabled even
    // while asking, though their values are still shown and read back.
    const bool setUp = enabled && !signInOnly;
    m_device->setEnabled(setUp);
    m_others->setEnabled(setUp);
    m_browse->setEnabled(setUp);
    for (QCheckBox *box : qAsConst(m_standard))
        box->setEnabled(setUp);
}

void SetupWindow::tell(const QString &text)
{
    m_message->setText(text);
}

void SetupWindow::bringForward()
{
    raise();
    // raise() only changes the stacking order; the keyboard focus has to be requested separately.
    activateWindow();
}

void SetupWindow::browse()
{
    // From the home folder, as the program's own "Add folder" does, not
    // from wherever the program was started.
    const QString folder =
        QFileDialog::getExistingDirectory(this,
                                          tr("Folder to back up"),
                                          QDir::homePath(),
                                          QFileDialog::ShowDirsOnly
                                              | QFileDialog::DontResolveSymlinks);
    // The chooser returns an empty text when it is cancelled, and the field then stays as it is.
    if (folder.isEmpty())
        return;
    const QString given = m_others->text().trimmed();
    // Adds to what is there: "/a" followed by a choice of "/b" gives "/a:/b".
    m_others->setText(given.isEmpty() ? folder : given + QLatin1Char(':') + folder);
}

} // namespace DevSetup
