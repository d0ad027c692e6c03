// The customer-group check and the user-attribute reporting: an account of
// this edition's group gets its attributes reported, an account of another
// edition stops the start with a dialog that names the right app. GUI thread.
#include "app/mivraworld.h"
#include "app/reset.h"
#include "auth/accountinfo.h"
#include "auth/intercom.h"
#include "foundation/log/logger.h"
#include "foundation/settings/mwsettings.h"
#include "foundation/whitelabel.h"
#include "gui/tray/systemtray.h"
#include "managers/backupmanager.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QUrl>

namespace {

// The logger's name carries the file's topic because a unity batch merges the anonymous namespaces
// of its sources, and two constants of one name there would not compile.
const Log::LoggerRef mivraWorldCustomerGroupLog("MW");

// A macro rather than a function: Q_FUNC_INFO has to expand inside the method being traced, or
// each trace would show the helper's name.
#define MW_TRACE_SIGNATURE() \
    MLOG_TRACE(mivraWorldCustomerGroupLog, QString::fromLatin1(Q_FUNC_INFO))

// Filled by position, name first and page second. A default-made Edition, as a failed table lookup
// returns it, has both strings empty.
struct Edition
{
    QString productName;
    QString downloadPage;
};

// Joins the download host of the group siteOf with pathAndQuery, which must bring its own leading
// slash. A group without a host gives an empty string rather than a broken address, and the
// mismatch dialog's fallback tests for exactly that.
QString page(const QString &siteOf, const QString &pathAndQuery)
{
    const QString host = WhiteLabel::instance()->downloadSiteHost(siteOf);
    return host.isEmpty() ? QString() : QStringLiteral("https://") + host + pathAndQuery;
}

// The editions by customer group: the product name the dialog shows and the
// download page its close button opens. Built on each use: the Dravenholm
// page follows the language setting.
QHash<QString, Edition> editions()
{
    // The group picks the host and the code fills the query. They are separate because they can
    // differ: GRENDAVO is sent with the code GRENDAVO_SPACE.
    const auto download = [](const QString &group, const QString &code) {
        return page(group, QStringLiteral("/download?bC=") + code);
    };
    // Only the exact setting "se" selects the DRAVENHOLM site; every other language gets the
    // DRAVENHOLM_DK one.
    const bool swedish = MWSettings::instance()->language() == QLatin1String("se");
    return {
        {QStringLiteral("TIRVEL"),
         {QStringLiteral("Tirvel Sky"),
          page(QStringLiteral("TIRVEL"), QStringLiteral("/#LastNed"))}},
        {QStringLiteral("CUST"),
         {QStringLiteral("Mivracloud"),
          page(QStringLiteral("CUST"), QStringLiteral("/nb/download/all.html"))}},
        {QStringLiteral("QUELMO"),
         {QStringLiteral("Quelmo Cloud"),
          download(QStringLiteral("QUELMO"), QStringLiteral("QUELMO"))}},
        {QStringLiteral("DRAVENHOLM"),
         {QStringLiteral("Dravenholm Cloud"),
          swedish ? download(QStringLiteral("DRAVENHOLM"), QStringLiteral("DRAVENHOLM"))
                  : download(QStringLiteral("DRAVENHOLM_DK"), QStringLiteral("DRAVENHOLM_DK"))}},
        {QStringLiteral("PELLVORO"),
         {QStringLiteral("Pellvoro Cloud"),
          download(QStringLiteral("PELLVORO"), QStringLiteral("PELLVORO"))}},
        {QStringLiteral("ZORP"),
         {QStringLiteral("ZORP Cloud"), download(QStringLiteral("ZORP"), QStringLiteral("ZORP"))}},
        {QStringLiteral("GRENDAVO"),
         {QStringLiteral("Grendavo Space"),
          download(QStringLiteral("GRENDAVO"), QStringLiteral("GRENDAVO_SPACE"))}},
        {QStringLiteral("SORVIN"),
         {QStringLiteral("Sorvin Cloud"),
          download(QStringLiteral("SORVIN"), QStringLiteral("SORVIN"))}},
        {QStringLiteral("HALVUN_NO"),
         {QStringLiteral("Halvun Sky"),
          download(QStringLiteral("HALVUN_NO"), QStringLiteral("HALVUN_NO"))}},
        {QStringLiteral("PIRAVELSPACE"),
         {QStringLiteral("Piravel Space"),
          download(QStringLiteral("PIRAVELSPACE"), QStringLiteral("PIRAVELSPACE"))}},
    };
}

} // namespace

// application_start_loop calls this on each pass that gets through, so the filled group list
// doubles as the mark that the work is done. Emptying the list elsewhere would add a second
// subscription.
void MivraWorld::setup_intercom()
{
    if (!m_intercomCustomerGroups.isEmpty())
        return;
    MW_TRACE_SIGNATURE();
    intercom::initialize();
    // Filled before the subscription below, since check_customer_group reads it on each report. It
    // is independent of the table in editions(): KESTROCOM and DRAVENHOLM_DK are listed here but
    // are no keys there.
    m_intercomCustomerGroups = {QStringLiteral("CUST"),
                                QStringLiteral("TIRVEL"),
                                QStringLiteral("QUELMO"),
                                QStringLiteral("KESTROCOM"),
                                QStringLiteral("PELLVORO"),
                                QStringLiteral("DRAVENHOLM"),
                                QStringLiteral("DRAVENHOLM_DK"),
                                QStringLiteral("SORVIN")};
    accountinfo::start();
    push_intercom();
}

// Sends nothing itself: it subscribes check_customer_group to the account information, and the
// push happens there once the codes agree.
void MivraWorld::push_intercom()
{
    MW_TRACE_SIGNATURE();
    // The subscription may outlast this object. The guarded pointer turns null when the object is
    // destroyed, and a late report is then dropped.
    QPointer<MivraWorld> self(this);
    accountinfo::subscribe([self] {
        if (self)
            self->check_customer_group();
    });
}

void MivraWorld::check_customer_group()
{
    const QString account = accountinfo::brand_code();
    const QString edition = WhiteLabel::instance()->brandCode();
    MLOG_TRACE(mivraWorldCustomerGroupLog,
               QStringLiteral("Checking brand: %1 vs %2").arg(account, edition));
    // The codes must match exactly. A TIRVEL account in a CUST build is a mismatch although both
    // are in the reporting list.
    if (account == edition) {
        if (!m_intercomCustomerGroups.contains(account))
            return;
        const intercom::data attributes = intercom::data::current();
        MLOG_TRACE(mivraWorldCustomerGroupLog,
                   QStringLiteral("Pushing intercom: %1")
                       .arg(QString::fromUtf8(
                           QJsonDocument(attributes.toJson(QDateTime::currentSecsSinceEpoch()))
                               .toJson(QJsonDocument::Compact))));
        // setup_intercom has already made this call, so initialize has to bear being repeated,
        // here once per report.
        intercom::initialize();
        intercom::get_pusher()->push(attributes);
        return;
    }
    MLOG_WARN(mivraWorldCustomerGroupLog,
              QStringLiteral("Invalid account[%1] for client build[%2]").arg(account, edition));
    // The edition goes first and the account second, the reverse of the log line above. Both are
    // strings, so the compiler would not notice a swap.
    invalid_customer_group_for_client(edition, account);
}

void MivraWorld::invalid_customer_group_for_client(QString application_customer_group,
                                                   QString user_customer_group)
{
    const QHash<QString, Edition> table = editions();
    // Set before the dialog opens: from here on application_start_loop gives up instead of
    // starting the components.
    m_customerGroupMismatch = true;
    MLOG_ERROR(mivraWorldCustomerGroupLog,
               QStringLiteral("Critical error. User group logged in [%1] is not compatibel with "
                              "client [%2]")
                   .arg(user_customer_group, application_customer_group));
    if (MWSystemTray *tray = tray_icon())
        tray->setException(true);
    // The empty callback means that nobody waits: the dialog may open while the components are
    // still stopping.
    stop_components([] {});

    // A group missing from the table is named by its code, and the close
    // button leads to this edition's own download page rather than nowhere.
    const Edition own = table.value(application_customer_group);
    // For example, a KESTROCOM account in a CUST build is shown as "KESTROCOM" and gets the CUST
    // page.
    const Edition account =
        table.value(user_customer_group, Edition{user_customer_group, own.downloadPage});
    const QString product = WhiteLabel::instance()->productName();
    const bool reset = m_prompts->customerGroupMismatch(
        tr("The %1 app is no longer compatible with your %2 account")
            .arg(product, account.productName),
        tr("You are using a %1 app to backup and synchronize your files, but your %2 account is no "
           "longer compatible with this app\n\nPlease download a new app to continue")
            .arg(product, account.productName));
    if (reset) {
        run_reset_script();
        return;
    }
    // Reached when the account's edition has no download host, or when the account is not in the
    // table and this edition has no page either.
    const QString address = account.downloadPage.isEmpty()
                                ? QStringLiteral("https://") + WhiteLabel::instance()->webHost()
                                : account.downloadPage;
    QDesktopServices::openUrl(QUrl(address));
    // Threads run: only the orderly shut-down may end the program.
    start_shutdown();
}

// Gone before the next source of a unity batch, which traces to its own logger.
#undef MW_TRACE_SIGNATURE
