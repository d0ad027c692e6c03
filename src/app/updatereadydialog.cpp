/*
 * Builds the update-offer window in code and leads both buttons and the closing of the window to
 * answer(). That method hides the window, empties m_callback, runs the callback and then schedules
 * the deletion, so an empty m_callback means "already answered". The constructor and destructor
 * also keep two globals current, from which other code can tell whether the window exists and when
 * that last changed.
 */
#include "app/updatereadydialog.h"

#include "foundation/whitelabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// A flag, not a count, so it describes one window at a time: the destructor clears it without
// looking for another window.
bool update_dialog_visible = false;
qint64 update_dialog_time = 0;

UpdateReadyDialog::UpdateReadyDialog(const ClientVersion &version,
                                     const QString &productName,
                                     std::function<void(bool)> callback,
                                     QWidget *parent)
    : QWidget(parent, Qt::Dialog)
    , m_callback(std::move(callback))
{
    update_dialog_visible = true;
    update_dialog_time = QDateTime::currentSecsSinceEpoch();

    resize(442, 155);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 12, 0, 0);

    auto *titleWidget = new QWidget(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    auto *titleLayout = new QHBoxLayout(titleWidget);
    titleLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_message = new QLabel(titleWidget);
    m_message->setObjectName(QStringLiteral("superlabel"));
    // The label opens the release-notes link itself; no slot handles it.
    m_message->setOpenExternalLinks(true);
    m_message->setTextFormat(Qt::RichText);
    titleLayout->addWidget(m_message);
    titleLayout->addItem(new QSpacerItem(337, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(titleWidget);

    auto *countDownWidget = new QWidget(this);
    countDownWidget->setObjectName(QStringLiteral("countDownWidget"));
    auto *countDownLayout = new QHBoxLayout(countDownWidget);
    auto *countdownLabel = new QLabel(countDownWidget);
    countdownLabel->setObjectName(QStringLiteral("countdownLabel"));
    countDownLayout->addWidget(countdownLabel);
    layout->addWidget(countDownWidget);
    countDownWidget->hide();

    auto *buttonWidget = new QWidget(this);
    buttonWidget->setObjectName(QStringLiteral("buttonWidget"));
    auto *buttonLayout = new QHBoxLayout(buttonWidget);
    buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    m_cancel = new QPushButton(tr("Not now"), buttonWidget);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_update = new QPushButton(tr("Restart %1").arg(productName), buttonWidget);
    m_update->setObjectName(QStringLiteral("updateButton"));
    m_update->setDefault(true);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_cancel);
    buttonLayout->addWidget(m_update);
    layout->addWidget(buttonWidget);

    setWindowIcon(QApplication::windowIcon());
    setWindowTitle(tr("%1 - New version").arg(productName));
    // Both values go in through a single arg() call, so a "%2" inside the product name would stay
    // as text and not be replaced by the version.
    QString message = QStringLiteral("<b>")
                      + tr("%1 version %2 is available").arg(productName, version.toString())
                      + QStringLiteral("</b><br/>")
                      + tr("The new version is downloaded and ready to install")
                      + QStringLiteral("<br/>");
    if (productName == QLatin1String("mivracloud")) {
        const QString notes = QStringLiteral("https://") + WhiteLabel::instance()->webHost()
                              + QStringLiteral("/support/release-notes");
        // The address is escaped because it stands inside a quoted HTML attribute.
        message +=
            QStringLiteral("<a href=\"%1\">%2</a>").arg(notes.toHtmlEscaped(), tr("Release notes"));
    }
    m_message->setText(message);

    connect(m_update, &QPushButton::clicked, this, &UpdateReadyDialog::on_updateButton_clicked);
    connect(m_cancel, &QPushButton::clicked, this, &UpdateReadyDialog::on_cancelButton_clicked);
    // Locks the window at the size given to resize() above, so it cannot be resized by the user.
    setFixedSize(size());
}

UpdateReadyDialog::~UpdateReadyDialog()
{
    // After an answer this runs from the event loop, once the callback has returned: while the
    // callback runs, the flag is still true.
    update_dialog_visible = false;
    update_dialog_time = QDateTime::currentSecsSinceEpoch();
}

void UpdateReadyDialog::on_updateButton_clicked()
{
    answer(true);
}

void UpdateReadyDialog::on_cancelButton_clicked()
{
    answer(false);
}

void UpdateReadyDialog::closeEvent(QCloseEvent *event)
{
    // Closing counts as "Not now". If a button has already answered, answer() finds no callback
    // and the close changes nothing.
    event->accept();
    answer(false);
}

void UpdateReadyDialog::answer(bool install)
{
    // A second click, or a close while the callback runs an event loop of its own, ends here.
    if (!m_callback)
        return;
    hide();
    // Taken out first: the callback runs once whatever it does.
    const std::function<void(bool)> callback = std::exchange(m_callback, nullptr);
    callback(install);
    // Deferred because this runs inside a button's clicked signal or closeEvent(), which still use
    // the window and its children.
    deleteLater();
}
