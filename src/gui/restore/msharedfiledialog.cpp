#include "gui/restore/msharedfiledialog.h"

#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "mftp/linktasks.h"
#include "ui_msharedfiledialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

namespace {

// The base of public links: the service's share link, else the portal.
QString linkBase()
{
    if (MWSystemTray *tray = tray_icon()) {
        const QString host = tray->links().url(Mftp::Links::Host);
        if (!host.isEmpty())
            return host;
    }
    return QStringLiteral("https://") + WhiteLabel::instance()->portalHost();
}

// Whether the address may be offered as a link to open: a web address with
// a host, nothing a browser would run or hand to another program.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace

MSharedFileDialog::MSharedFileDialog(const QString &name,
                                     const QString &path,
                                     int parentWidth,
                                     int parentHeight,
                                     QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::MSharedFileDialog>())
    , m_name(name)
    , m_path(path)
{
    m_ui->setupUi(this);
    // A main window smaller than the panel gets no negative margins.
    const QSize margin = (QSize(parentWidth, parentHeight) - PanelSize).expandedTo(QSize(0, 0));
    const int side = qRound(margin.width() / 2.0);
    const int topBottom = qRound(margin.height() / 2.0);
    m_ui->overlay->setContentsMargins(side, topBottom, side, topBottom);
    resize(parentWidth, parentHeight);

    QFont font = m_ui->label->font();
    font.setPointSize(11);
    m_ui->label->setFont(font);
    m_ui->copyButton->hide();
    m_ui->publicUrl->setText(tr("Public url"));
    m_ui->label->setText(tr("Loading url..."));
    m_ui->closeButton->setText(tr("Close"));
    m_ui->copyButton->setText(tr("Copy url"));

    QTimer::singleShot(0, this, &MSharedFileDialog::delayedStart);
}

MSharedFileDialog::~MSharedFileDialog() = default;

void MSharedFileDialog::delayedStart()
{
    callShare(true);
}

void MSharedFileDialog::callShare(bool on)
{
    emit shareFile(m_path, on);
    if (!on)
        QTimer::singleShot(0, this, &MSharedFileDialog::closedByUser);
}

void MSharedFileDialog::showShareInformation(const QString &path,
                                             const QString &publicPath,
                                             const bool &isShared,
                                             const bool &error)
{
    Q_UNUSED(path)
    Q_UNUSED(isShared)
    if (error) {
        showError();
        return;
    }
    // The public path comes from the service: the text is shown as text, the
    // link opens the same address in its encoded form, and the clipboard
    // gets exactly what is shown.
    const QString address = linkBase() + publicPath;
    const QUrl url(address, QUrl::TolerantMode);
    if (!isWebAddress(url)) {
        showError();
        return;
    }
    m_publicUrl = address;
    const QString target = QString::fromLatin1(url.toEncoded()).toHtmlEscaped();
    m_ui->label->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2;\">%3</a>")
                             .arg(target,
                                  WhiteLabel::instance()->accentColor().toHtmlEscaped(),
                                  address.toHtmlEscaped()));
    m_ui->label->setOpenExternalLinks(true);
    m_ui->label->adjustSize();
    m_ui->copyButton->show();
}

void MSharedFileDialog::showError()
{
    m_publicUrl.clear();
    m_ui->label->setText(
        tr("An error occurred when attempting to create a public url. Please try again "));
    m_ui->label->adjustSize();
    m_ui->copyButton->hide();
}

void MSharedFileDialog::on_copyButton_clicked()
{
    QGuiApplication::clipboard()->setText(m_publicUrl);
}

void MSharedFileDialog::on_closeButton_clicked()
{
    emit closedByUser();
}
