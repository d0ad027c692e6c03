/*
 * Supplies the names, hosts, colours and identifiers that the rest of the program shows or
 * connects to. Callers go through WhiteLabel::instance(), which returns the object installed by
 * setInstance or, without one, a wl_quelmo made on first use. Host getters hand their release name
 * to serviceHost, where the build macro decides between that name and the local test address.
 * Getters that compose web addresses call the host getters, so they follow the same choice.
 */
#include "foundation/whitelabel.h"

#include "foundation/settings/mwsettings.h"

#include <QCoreApplication>
#include <QHash>

#include <atomic>

namespace {

// A service host of this edition. The development edition sends everything
// to the local test service instead; the release build has no such switch,
// so nothing outside the program can redirect its requests or bearer token.
QString serviceHost(const char *releaseHost, const char *portVariable = "MIVRA_DEV_PORT")
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    Q_UNUSED(releaseHost)
    bool ok = false;
    const int port = qEnvironmentVariableIntValue(portVariable, &ok);
    if (ok && port > 0 && port <= 65535)
        return QStringLiteral("127.0.0.1:%1").arg(port);
    return QStringLiteral("127.0.0.1");
#else
    Q_UNUSED(portVariable)
    return QString::fromLatin1(releaseHost);
#endif
}

// Null means that this build's own edition is in force. The pointer does not own its object.
std::atomic<WhiteLabel *> replacement{nullptr};

} // namespace

WhiteLabel *WhiteLabel::instance()
{
    // Acquire pairs with the release store in setInstance, so a thread that sees the new pointer
    // also sees the object behind it fully constructed.
    if (WhiteLabel *edition = replacement.load(std::memory_order_acquire))
        return edition;
    static wl_quelmo *const edition = new wl_quelmo; // never destroyed: any thread may ask
    return edition;
}

void WhiteLabel::setInstance(WhiteLabel *edition)
{
    // The edition that was in place before is not deleted; pointers to it that callers already
    // hold keep referring to it.
    replacement.store(edition, std::memory_order_release);
}

QString WhiteLabel::registryIconPath()
{
    // Needs the application object to exist, since Qt derives the path from it. The overload does
    // the conversion and works on any path.
    return registryIconPath(QCoreApplication::applicationFilePath());
}

QString WhiteLabel::registryIconPath(const QString &applicationFilePath)
{
    QString path = applicationFilePath;
    // Qt reports paths with "/" on every platform: "C:/Apps/a.exe" becomes "C:\Apps\a.exe,0".
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path + QStringLiteral(",0");
}

QString WhiteLabel::currentOrganizationName()
{
    const QString name = QCoreApplication::organizationName();
    // Goes through instance(), so an edition installed with setInstance also supplies the fallback
    // name.
    return name.isEmpty() ? instance()->organizationName() : name;
}

QString WhiteLabel::currentApplicationName()
{
    // Qt falls back to the executable's name for the application name, so
    // the organisation name tells whether start-up has named the application.
    if (QCoreApplication::organizationName().isEmpty())
        return instance()->applicationName();
    return QCoreApplication::applicationName();
}

bool WhiteLabel::isDevelopmentEdition()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    return true;
#else
    return false;
#endif
}

QString WhiteLabel::extraCaFile()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    return qEnvironmentVariable("MIVRA_DEV_CA_FILE");
#else
    return QString();
#endif
}

QString WhiteLabel::machineDataDir()
{
#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
    const QString dir = qEnvironmentVariable("MIVRA_MACHINE_DATA_DIR");
    // A variable that is set but empty counts as unset and falls through to the default folder.
    if (!dir.isEmpty())
        return dir;
#endif
    return QStringLiteral("/var/lib");
}

QString wl_quelmo::organizationDomain() const
{
    return QStringLiteral("mivracloud.example");
}

QString wl_quelmo::companyName() const
{
    return QStringLiteral("Quelmo Cloud AS");
}

QString wl_quelmo::organizationName() const
{
    return QStringLiteral("Mivra");
}

QString wl_quelmo::applicationName() const
{
    return QStringLiteral("MivraWorld");
}

QString wl_quelmo::logFileName() const
{
    return QStringLiteral("mivra.log");
}

QString wl_quelmo::tempDirName() const
{
    return QStringLiteral("Mivra");
}

QString wl_quelmo::brandCode() const
{
    return QStringLiteral("QUELMO");
}

QString wl_quelmo::productName() const
{
    return QStringLiteral("Quelmo Cloud");
}

QString wl_quelmo::productHeading() const
{
    // The product name, so that an edition with another name heads its
    // windows with it.
    return productName();
}

QString wl_quelmo::windowTitle() const
{
    return QStringLiteral("Quelmo Cloud");
}

QString wl_quelmo::extraText9() const
{
    return QString();
}

QString wl_quelmo::termsUrl() const
{
    // Empty in this edition; MWAboutWindow hides the label that it fills with this address.
    return QString();
}

QString wl_quelmo::upgradeUrl() const
{
    // portalHost() is virtual and may include the test port, so a derived edition that changes the
    // host changes this link as well.
    return QStringLiteral("https://") + portalHost() + QStringLiteral("/account/upgrade");
}

QString wl_quelmo::extraText12() const
{
    return QString();
}

QString wl_quelmo::codeLinkParameter() const
{
    return QString();
}

QString wl_quelmo::webHost() const
{
    return serviceHost("www.mivracloud.example");
}

QString wl_quelmo::portalHost() const
{
    return serviceHost("portal.mivracloud.example");
}

QString wl_quelmo::businessDashboardUrl() const
{
    return QStringLiteral("https://") + webHost() + QStringLiteral("/biz/dashboard");
}

QString wl_quelmo::apiHost() const
{
    return serviceHost("api.mivracloud.example");
}

QString wl_quelmo::pushHost() const
{
    // The push channel has its own port variable and does not fall back to MIVRA_DEV_PORT: with
    // the push variable unset, the development edition uses the address without a port.
    return serviceHost("push.mivracloud.example", "MIVRA_DEV_PUSH_PORT");
}

QString wl_quelmo::identityHost(const QString &brandCode) const
{
    // The codes are matched exactly, including case, so "tirvel" gets the service's own host. In
    // the development edition all four branches give the same local address, because serviceHost
    // ignores the release name there.
    if (brandCode == QLatin1String("TIRVEL"))
        return serviceHost("id.tirvel.example");
    if (brandCode == QLatin1String("NIKAL"))
        return serviceHost("id.nikal.example");
    if (brandCode == QLatin1String("SORVIN"))
        return serviceHost("id.sorvin.example");
    return serviceHost("id.mivracloud.example");
}

QString wl_quelmo::photoAppName() const
{
    // Only the exact code "nb" selects the Norwegian name; a longer form such as "nb_NO" would get
    // the English one.
    if (MWSettings::instance()->language() == QLatin1String("nb"))
        return QStringLiteral("Quelmo Foto");
    return QStringLiteral("Quelmo Photos");
}

bool wl_quelmo::hasCustomImages() const
{
    return false;
}

QString wl_quelmo::runValueName() const
{
    return QStringLiteral("Mivra");
}

QString wl_quelmo::internalName() const
{
    return QStringLiteral("MivraWorld");
}

QString wl_quelmo::brandId() const
{
    return QStringLiteral("quelmo");
}

QString wl_quelmo::linksApiKey() const
{
    return QStringLiteral("QLMLNKSK");
}

QString wl_quelmo::tabTextColor() const
{
    return QStringLiteral("#bbbbbb");
}

QString wl_quelmo::selectionColor() const
{
    return QStringLiteral("#efefef");
}

QString wl_quelmo::tabSelectedTextColor() const
{
    return QStringLiteral("#ffffff");
}

QString wl_quelmo::tabHoverTextColor() const
{
    return QStringLiteral("#ffffff");
}

QString wl_quelmo::fileApiHost() const
{
    return serviceHost("fs.mivracloud.example");
}

QString wl_quelmo::updateHost() const
{
    return serviceHost("update.mivracloud.example");
}

QString wl_quelmo::statsHost() const
{
    return serviceHost("stats.mivracloud.example");
}

QString wl_quelmo::downloadSiteHost(const QString &customerGroup) const
{
    // Built once, on the first call, under the language's thread-safe initialisation, and const
    // from then on, so concurrent lookups need no lock. The values are string literals, which live
    // as long as the program.
    static const QHash<QString, const char *> sites = {
        {QStringLiteral("TIRVEL"), "www.tirvel.example"},
        {QStringLiteral("CUST"), "www.mivracloud.example"},
        {QStringLiteral("QUELMO"), "www.quelmo.example"},
        {QStringLiteral("DRAVENHOLM"), "www.dravenholm-se.example"},
        {QStringLiteral("DRAVENHOLM_DK"), "www.dravenholm-dk.example"},
        {QStringLiteral("PELLVORO"), "www.pellvoro.example"},
        {QStringLiteral("ZORP"), "www.zorp.example"},
        {QStringLiteral("GRENDAVO"), "www.grendavo.example"},
        {QStringLiteral("SORVIN"), "www.sorvin.example"},
        {QStringLiteral("HALVUN_NO"), "www.halvun.example"},
        {QStringLiteral("PIRAVELSPACE"), "www.piravel.example"},
    };
    const auto site = sites.constFind(customerGroup);
    // The unknown group is handled before serviceHost is called, so it gives an empty string in
    // the development edition too, not the local address. The test also guards site.value(), which
    // must not be read at the end position. For example, "CUST" gives the same host as webHost(),
    // and "cust" gives nothing.
    return site == sites.constEnd() ? QString() : serviceHost(site.value());
}

QString wl_quelmo::syncFolderName() const
{
    return QStringLiteral("Quelmo Cloud");
}

QString wl_quelmo::extraText28() const
{
    return QString();
}

QString wl_quelmo::extraText29() const
{
    return QString();
}

bool wl_quelmo::showsLogo() const
{
    return true;
}

bool wl_quelmo::showsMenuLogo() const
{
    return true;
}

QString wl_quelmo::unusedConstant() const
{
    return QStringLiteral("xcusxnttophbvdkrvquzlnioobrteoghdujfqctafswmpvfk");
}

QString wl_quelmo::accentColor() const
{
    // The "#" belongs to the value: MBreadCrumb inserts it unchanged into a link's style
    // attribute. The notification colours below are stored without it, so the two kinds cannot be
    // swapped.
    return QStringLiteral("#295FC7");
}

QUuid wl_quelmo::shellFolderClsid() const
{
    // In text form {1a12799c-72be-48da-a6ef-99ce5d44f334}.
    return QUuid(0x1a12799c, 0x72be, 0x48da, 0xa6, 0xef, 0x99, 0xce, 0x5d, 0x44, 0xf3, 0x34);
}

QString wl_quelmo::setupHelperExe() const
{
    return QStringLiteral("Quelmo Setup Helper.exe");
}

QString wl_quelmo::notificationButtonColor() const
{
    return QStringLiteral("5F52BD");
}

QString wl_quelmo::notificationLinkColor() const
{
    return QStringLiteral("5F52BD");
}

QString wl_quelmo::notificationTextColor() const
{
    return QStringLiteral("45434c");
}

QString wl_quelmo::notificationButtonTextColor() const
{
    return QStringLiteral("ffffff");
}
