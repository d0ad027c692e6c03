/*
 * Fills the About form once in the constructor, then keeps its status row in step with the version
 * on offer. setUpdate and setVersion both store the offer through setOffered, which compares it
 * with the running version; refreshStatus turns the outcome and the updates switch into text and
 * button state. The running version is read at construction, so the application version must be
 * set before that.
 */
#include "gui/aboutwindow.h"

#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/closeshortcut.h"
#include "gui/guiresources.h"
#include "ui_aboutwindow.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>

namespace {

const char AppIcon[] = ":/images/appicons/images/appicons/app-icon-80.png";

// Texts of the window's frame, in the general context.
QString general(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

} // namespace

MWAboutWindow::MWAboutWindow(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::mwaboutWindow>())
    , m_running(ClientVersion::fromString(QCoreApplication::applicationVersion()))
{
    initGuiResources();
    m_ui->setupUi(this);

    const qreal ratio = devicePixelRatioF();
    // The size is requested in device pixels, 384 for 256 at a ratio of 1.5; setting the ratio on
    // the pixmap makes the label lay it out in logical units.
    const int side = qRound(256 * ratio);
    QPixmap icon = QIcon(QString::fromLatin1(AppIcon)).pixmap(QSize(side, side));
    icon.setDevicePixelRatio(ratio);
    m_ui->label_4->setPixmap(icon);

    WhiteLabel *edition = WhiteLabel::instance();
    setWindowTitle(general("About %1").arg(edition->productName()));
    m_ui->label_3->setText(edition->productHeading());
    m_ui->label->setText(
        general("Copyright \u00a9 %1. All rights reserved.").arg(edition->companyName()));
    m_ui->terms_label->hide();
    m_ui->terms_label->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(edition->termsUrl(), general("Terms of use")));
    m_ui->label_2->setText(general("Version %1").arg(m_running.toString()));

    addCloseShortcut(this);
    // The lambda looks up m_update at each click, so setUpdate can replace the action without
    // reconnecting.
    connect(m_ui->pushButton, &QPushButton::clicked, this, [this] { m_update(); });
    m_ui->pushButton->hide();
}

MWAboutWindow::~MWAboutWindow() = default;

void MWAboutWindow::setUpdate(const ClientVersion &offered, std::function<void()> update)
{
    setOffered(offered);
    // Calling an empty std::function throws, so an empty action is replaced by one that does
    // nothing.
    m_update = update ? std::move(update) : [] {
    };
}

void MWAboutWindow::setVersion(const ClientVersion &offered)
{
    setOffered(offered);
    refreshStatus();
}

void MWAboutWindow::showEvent(QShowEvent *event)
{
    refreshStatus();
    QDialog::showEvent(event);
}

void MWAboutWindow::setOffered(const ClientVersion &offered)
{
    m_offered = offered;
    // The whole version decides, major first: a lower minor is no update
    // whatever the later numbers say. Nothing is offered over or as a
    // version with an unknown number.
    m_updateAvailable = m_running.isKnown() && offered.isKnown() && offered.isNewerThan(m_running);
}

void MWAboutWindow::refreshStatus()
{
    const bool allowed = MWSettings::instance()->updatesAllowed();
    // isUpdateAvailable() ignores the switch and can be true while the button stays hidden.
    const bool offer = allowed && m_updateAvailable;
    if (offer) {
        m_ui->statusLabel->setText(tr("Version %1 is ready to install").arg(m_offered.toString()));
        m_ui->pushButton->setText(tr("Install update"));
    } else {
        m_ui->statusLabel->setText(tr("Up to date!"));
    }
    m_ui->pushButton->setEnabled(offer);
    m_ui->pushButton->setVisible(offer);
}
