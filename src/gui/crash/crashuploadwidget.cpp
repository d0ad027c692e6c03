/*
 * Builds the dialog and moves it through its pages: an optional question, a consent page, the
 * sending page and the done state. m_showQueryStage, m_uploading and m_done say which is up, and
 * applyTexts derives the texts from them, so a change of state sets the flag first and calls
 * applyTexts after. Upload events find their file by path at the start and by id from then on,
 * through m_started and m_completed. When the last file completes, or the report finishes during
 * sending, allSent starts the close timer. Every way out only hides the dialog, and all but Hide
 * emit closed_by_user.
 */
#include "gui/crash/crashuploadwidget.h"

#include "foundation/count.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int CloseDelayMsecs = 5000;

QWidget *namedWidget(const char *name, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

template<typename Layout>
Layout *namedLayout(const char *name, QWidget *on, int spacing, int margins)
{
    auto *layout = new Layout(on);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins, margins, margins, margins);
    return layout;
}

void addStretch(QHBoxLayout *layout)
{
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

} // namespace

CrashUploadWidget::CrashUploadWidget(bool showQueryStage,
                                     const Crashreporter::FullReport &report,
                                     const QString &productName,
                                     QWidget *parent)
    : QWidget(parent)
    , m_showQueryStage(showQueryStage)
    , m_report(report)
    , m_productName(productName)
{
    buildForm();
    setWindowModality(Qt::ApplicationModal);
    m_progressBar->hide();
    // The report's sizes stand until an upload gives its own, so the label can count the bytes
    // before anything starts. Files are keyed by path: two with the same path would count as one.
    for (const Crashreporter::ReportFile &file : report.files) {
        Entry entry;
        entry.total = file.size;
        entry.file = file;
        m_files.insert(file.path, entry);
    }
    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName(QStringLiteral("closeTimer"));
    m_closeTimer->setSingleShot(true);
    m_closeTimer->setInterval(CloseDelayMsecs);
    connect(m_closeTimer, &QTimer::timeout, this, &CrashUploadWidget::timeout_end);
    applyTexts();
}

CrashUploadWidget::~CrashUploadWidget() = default;

void CrashUploadWidget::buildForm()
{
    setObjectName(QStringLiteral("CrashUploadWidget"));
    setFixedSize(500, 200);

    auto *verticalLayout = namedLayout<QVBoxLayout>("verticalLayout", this, 50, 0);
    QWidget *widget = namedWidget("widget", this);
    verticalLayout->addWidget(widget);
    auto *verticalLayout_4 = namedLayout<QVBoxLayout>("verticalLayout_4", widget, 0, 0);

    QWidget *titleWidget = namedWidget("title_widget", widget);
    auto *verticalLayout_7 = namedLayout<QVBoxLayout>("verticalLayout_7", titleWidget, 6, 9);
    verticalLayout_7->setContentsMargins(9, 35, 9, 0);
    m_title = new QLabel(titleWidget);
    m_title->setObjectName(QStringLiteral("title_label"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    verticalLayout_7->addWidget(m_title);
    verticalLayout_4->addWidget(titleWidget);

    QWidget *progressWidget = namedWidget("progress_widget", widget);
    auto *verticalLayout_5 = namedLayout<QVBoxLayout>("verticalLayout_5", progressWidget, 0, 0);
    m_progressInner = namedWidget("progress_widget_inner", progressWidget);
    verticalLayout_5->addWidget(m_progressInner);
    auto *verticalLayout_6 = namedLayout<QVBoxLayout>("verticalLayout_6", m_progressInner, 0, 0);

    QWidget *w4 = namedWidget("w_4", m_progressInner);
    auto *horizontalLayout_4 = namedLayout<QHBoxLayout>("horizontalLayout_4", w4, 0, 0);
    addStretch(horizontalLayout_4);
    m_progressLabel = new QLabel(w4);
    m_progressLabel->setObjectName(QStringLiteral("progresLabel"));
    m_progressLabel->setAlignment(Qt::AlignCenter);
    horizontalLayout_4->addWidget(m_progressLabel);
    addStretch(horizontalLayout_4);
    verticalLayout_6->addWidget(w4);

    QWidget *w3 = namedWidget("w_3", m_progressInner);
    auto *horizontalLayout_3 = namedLayout<QHBoxLayout>("horizontalLayout_3", w3, 0, 0);
    addStretch(horizontalLayout_3);
    m_progressBar = new QProgressBar(w3);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setValue(24);
    QSizePolicy barPolicy = m_progressBar->sizePolicy();
    barPolicy.setHorizontalStretch(1);
    m_progressBar->setSizePolicy(barPolicy);
    horizontalLayout_3->addWidget(m_progressBar);
    addStretch(horizontalLayout_3);
    verticalLayout_6->addWidget(w3);
    verticalLayout_4->addWidget(progressWidget);

    QWidget *buttons = namedWidget("second_page_buttonwidget", widget);
    auto *horizontalLayout_2 = namedLayout<QHBoxLayout>("horizontalLayout_2", buttons, 5, 5);
    addStretch(horizontalLayout_2);
    m_doButton = new QPushButton(QStringLiteral("do_button"), buttons);
    m_doButton->setObjectName(QStringLiteral("dobutton"));
    horizontalLayout_2->addWidget(m_doButton);
    m_cancelButton = new QPushButton(QStringLiteral("cancel_button"), buttons);
    m_cancelButton->setObjectName(QStringLiteral("cancelbutton"));
    horizontalLayout_2->addWidget(m_cancelButton);
    addStretch(horizontalLayout_2);
    verticalLayout_4->addWidget(buttons);

    // Connects by name: the object names dobutton and cancelbutton must match the slots
    // on_dobutton_clicked and on_cancelbutton_clicked, and both buttons must exist by now.
    // Renaming one side alone cuts its button off.
    QMetaObject::connectSlotsByName(this);
}

// The texts follow the state, so a language change only applies them again.
void CrashUploadWidget::applyTexts()
{
    setWindowTitle(tr("Send application logs"));
    m_progressInner->setVisible(!m_showQueryStage);
    if (m_showQueryStage) {
        m_title->setText(
            tr("%1 has detected a crash. Do you want to send a crash report to the developers?")
                .arg(m_productName));
        m_doButton->setText(tr("Send"));
        m_cancelButton->setText(tr("Cancel"));
    } else if (!m_uploading) {
        // Set before the title, which quotes the button's translated text.
        m_doButton->setText(tr("Upload"));
        m_cancelButton->setText(tr("Cancel"));
        // One pass over both markers: a product name holding "%2" stays as is.
        m_title->setText(
            tr("Send application logs and debug information to %1\n\nPress '%2' to send")
                .arg(m_productName, m_doButton->text()));
    } else {
        m_title->setText(tr("We are currently uploading the files relevant to this crash. You can "
                            "close this dialog without aborting the uploads"));
        m_doButton->setText(m_done ? tr("Close") : tr("Hide"));
        m_cancelButton->setText(tr("Abort"));
        // Once the sending is over there is nothing to abort, and a click here would report one.
        m_cancelButton->setEnabled(!m_done);
    }
    refreshLabel();
}

// Works the figures out anew from all entries on each call. With files of 100 and 50 bytes and 30
// sent of the first, 2 files and 70 + 50 = 120 bytes remain; once the first completes, 1 file and
// 50 bytes. An empty report reads as all done at once.
void CrashUploadWidget::refreshLabel()
{
    const int remaining = m_files.size() - m_completed.size();
    if (remaining < 1) {
        m_progressLabel->setText(tr("All done"));
        return;
    }
    qint64 bytes = 0;
    for (const Entry &entry : qAsConst(m_files)) {
        bytes += entry.total;
        if (m_started.contains(entry.id) || m_completed.contains(entry.id))
            bytes -= entry.sent;
    }
    m_progressLabel->setText(Count(remaining, qMax<qint64>(bytes, 0)).describe());
}

void CrashUploadWidget::uploadStarted(int id, qint64 size, const QString &path)
{
    const auto entry = m_files.find(path);
    if (entry == m_files.end()) // the session data, or nothing of ours
        return;
    // An id counts once: a repeated start would set the sent count back to 0.
    if (m_started.contains(id) || m_completed.contains(id))
        return;
    m_started.insert(id, path);
    entry->id = id;
    entry->total = qMax<qint64>(size, 0);
    entry->sent = 0;
    refreshLabel();
}

// With a total of 100 and 40 sent, a report of 30 is ignored and one of 120 counts as 100.
void CrashUploadWidget::uploadProgress(int id, qint64 completed, qint64)
{
    // Unknown ids drop out here, among them the session data and files already completed, which
    // have left m_started.
    const auto started = m_started.constFind(id);
    if (started == m_started.constEnd())
        return;
    Entry &entry = m_files[started.value()];
    if (completed < entry.sent) // a count never goes back
        return;
    // The reply's count is not trusted past the file's size.
    entry.sent = qMin(completed, entry.total);
    refreshLabel();
}

void CrashUploadWidget::uploadCompleted(int id)
{
    // take() gives a null string for an id that is not under way, so a repeated completion is
    // ignored.
    const QString path = m_started.take(id);
    if (path.isNull())
        return;
    m_completed.insert(id, path);
    Entry &entry = m_files[path];
    // A file may complete without a last progress report; raising sent to total makes it add
    // nothing to the bytes left.
    entry.sent = entry.total;
    refreshLabel();
    if (m_completed.size() == m_files.size())
        allSent();
}

void CrashUploadWidget::reportFinished(const Error &)
{
    // Only the sending ends here; before it the report ends by an abort,
    // after it everything was sent already.
    if (m_uploading && !m_done)
        allSent();
}

void CrashUploadWidget::allSent()
{
    // Flag first: applyTexts reads it to show Close and to disable Abort. The timer also runs
    // while the dialog is hidden, so a hidden one still ends through timeout_end.
    m_done = true;
    applyTexts();
    m_closeTimer->start();
}

void CrashUploadWidget::on_dobutton_clicked()
{
    // Otherwise a click on Close could be followed by a second closed_by_user when the timer ran
    // out.
    m_closeTimer->stop();
    if (m_showQueryStage) {
        // Consent takes two clicks when asked first: this one only opens the page whose button
        // starts the upload.
        m_showQueryStage = false;
        applyTexts();
    } else if (m_uploading) {
        // Hide leaves the uploads running and says nothing; Close ends it.
        hide();
        if (m_done)
            emit closed_by_user(false);
    } else {
        // Set before the signal: a slot called directly may report back at once, and
        // reportFinished does nothing until m_uploading is set.
        m_uploading = true;
        applyTexts();
        emit start_uploading(m_report);
    }
}

void CrashUploadWidget::on_cancelbutton_clicked()
{
    hide();
    emit closed_by_user(true);
}

void CrashUploadWidget::timeout_end()
{
    hide();
    emit closed_by_user(false);
}

// After a close during the sending, allSent and its timer can still follow, so
// closed_by_user(false) can come twice; isUploading and isDone tell the two cases apart.
void CrashUploadWidget::closeEvent(QCloseEvent *event)
{
    // Hidden, never destroyed here; the uploads under way go on.
    event->accept();
    hide();
    emit closed_by_user(false);
}

void CrashUploadWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}
