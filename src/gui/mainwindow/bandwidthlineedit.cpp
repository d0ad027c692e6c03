/*
 * Swaps between two faces of one value, m_rate: a button showing it and a line edit for typing a
 * new one. toggleEdit does the swap for every path; a click opens the edit, and Return, a lost
 * focus or setRate closes it. Return takes the text into m_rate and emits setBytes only if it
 * parses, while setRate sets m_rate without a signal. The model supplies the completions, the
 * validator's pattern and the parsing, so the constructor makes it before the completer and the
 * validator.
 */
#include "gui/mainwindow/bandwidthlineedit.h"

#include "foundation/whitelabel.h"
#include "gui/mainwindow/bwcompletermodel.h"
#include "gui/models/transferratetracker.h"

#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegExpValidator>

mwLineEdit::mwLineEdit(QWidget *parent)
    : QLineEdit(parent)
{}

void mwLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The completer's popup takes the focus, or the window's activation,
    // while the user still types: only a move within the window (or a
    // focus cleared) ends the editing.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
        emit lostFocus();
}

BandwidthLineEdit::BandwidthLineEdit(QWidget *parent)
    : QWidget(parent)
{
    buildForm();
    m_model = new bwcompletermodel;
    m_model->setLineEdit(m_lineEdit);
    m_completer = new QCompleter;
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCompletionRole(Qt::DisplayRole);
    m_completer->setModel(m_model);
    m_validator =
        new QRegExpValidator(QRegExp(m_model->regexp(), Qt::CaseSensitive, QRegExp::RegExp));
    connect(m_model, &bwcompletermodel::regexpChanged, this, &BandwidthLineEdit::regexpChanged);
    m_lineEdit->setValidator(m_validator);
    m_lineEdit->setCompleter(m_completer);
    m_lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_lineEdit->hide();
    connect(m_lineEdit, &mwLineEdit::lostFocus, this, &BandwidthLineEdit::lostFocus);
    setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(
        QStringLiteral("font-size:17px; color:") + WhiteLabel::instance()->accentColor()
        + QStringLiteral("; text-decoration:underline; /*border:0px;\nbackground-color: rgba(255, "
                         "255, 255, 0);*/ "));
}

BandwidthLineEdit::~BandwidthLineEdit()
{
    // The line edit points at both: it goes first.
    delete m_lineEdit;
    // These three have no parent, so they are freed here, the completer before the model it reads.
    delete m_validator;
    delete m_completer;
    delete m_model;
}

void BandwidthLineEdit::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("BandwidthLineEdit"));
    setWindowTitle(QStringLiteral("Form"));
    setMinimumSize(300, 60);
    setMaximumSize(300, 60);
    setFocusPolicy(Qt::ClickFocus);
    // Transparent: Qt reads a colour with an alpha value only as rgba().
    setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
    auto *outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QHBoxLayout;
    inner->setObjectName(QStringLiteral("horizontalLayout"));
    inner->setSpacing(0);
    QMargins margins = inner->contentsMargins();
    margins.setBottom(0);
    inner->setContentsMargins(margins);
    outer->addLayout(inner);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("pushButton"));
    m_button->setText(QStringLiteral("12.45 MB/s"));
    inner->addWidget(m_button);
    m_lineEdit = new mwLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("inputNewRateLineEdit"));
    m_lineEdit->setMinimumSize(0, 0);
    m_lineEdit->setMaximumWidth(100);
    m_lineEdit->setFocusPolicy(Qt::ClickFocus);
    m_lineEdit->setStyleSheet(
        QStringLiteral("font-size:17px;\ncolor:#0092b2;\nbackground-color: rgb(255, 255, 255);"));
    m_lineEdit->setText(QStringLiteral("12.45 MB/s"));
    m_lineEdit->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    inner->addWidget(m_lineEdit);
    // Binds on_pushButton_clicked and on_inputNewRateLineEdit_returnPressed through the object
    // names above, so a name and its slot must change together.
    QMetaObject::connectSlotsByName(this);
}

void BandwidthLineEdit::showRate()
{
    m_button->setText(m_rate <= 0 ? QObject::tr("Unlimited")
                                  : formatRate(m_rate, m_model->useBits()));
}

void BandwidthLineEdit::toggleEdit(bool on)
{
    if (on) {
        // The edit opens blank; the old rate stays in m_rate and comes back if nothing valid is
        // typed.
        m_lineEdit->setCursorPosition(0);
        m_lineEdit->clear();
        m_button->hide();
        m_lineEdit->show();
        // The edit needs the focus, since losing it is what closes the edit when the user leaves
        // without Return.
        m_lineEdit->setFocus(Qt::TabFocusReason);
        return;
    }
    // Hiding the focused edit can bring lostFocus and so this branch again; it only repeats the
    // same state.
    showRate();
    m_lineEdit->hide();
    m_button->show();
}

void BandwidthLineEdit::on_pushButton_clicked()
{
    toggleEdit(true);
}

void BandwidthLineEdit::lostFocus()
{
    toggleEdit(false);
}

void BandwidthLineEdit::on_inputNewRateLineEdit_returnPressed()
{
    m_model->trimNumber();
    bool ok = false;
    const qint64 rate = m_model->parseRate(&ok);
    if (ok) {
        // Stored before the signal, so that a slot reading rate() gets the new value; the button's
        // text is set after it, so a setRate from the slot shows too.
        m_rate = rate;
        emit setBytes(rate);
    }
    toggleEdit(false);
}

void BandwidthLineEdit::regexpChanged(const QString &regexp)
{
    m_validator->setRegExp(QRegExp(regexp, Qt::CaseSensitive, QRegExp::RegExp));
}

// Emits nothing, so calling it in answer to setBytes starts no loop. An edit still open is closed
// and its text dropped.
void BandwidthLineEdit::setRate(qint64 bytesPerSecond)
{
    m_rate = bytesPerSecond;
    toggleEdit(false);
}

void BandwidthLineEdit::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // While the edit is open a click beside it must not toggle again, as that would clear what was
    // typed.
    if (m_button->isVisible())
        toggleEdit(true);
}

void BandwidthLineEdit::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only the button's text is renewed; an open edit keeps what was typed.
    if (event->type() == QEvent::LanguageChange)
        showRate();
}
