#pragma once

#include <QString>
#include <QUuid>

// The edition profile: everything that differs between the partner editions
// of the client (names, registry and file names, web addresses, the brand
// code accounts must carry, colours, identifiers). One stateless object,
// created on first use and never destroyed; any thread may call any getter.
// Code asks the profile each time and never keeps a value.
//
// The development edition (built with MIVRA_DEV_EDITION) is the same edition
// with every service host at 127.0.0.1, the port taken from the environment
// variable MIVRA_DEV_PORT, and an extra certificate authority file named by
// MIVRA_DEV_CA_FILE (extraCaFile). The release edition reads neither.
class WhiteLabel
{
public:
    virtual ~WhiteLabel() = default;

    // The process-wide edition object of this build.
    static WhiteLabel *instance();
    // Puts another edition in the place of this build's until called again;
    // nullptr puts this build's back. For tests (a window under a long
    // product name); the caller keeps the object alive while it is in place.
    static void setInstance(WhiteLabel *edition);

    virtual QString organizationDomain() const = 0;
    virtual QString companyName() const = 0;
    virtual QString organizationName() const = 0;
    virtual QString applicationName() const = 0;
    virtual QString logFileName() const = 0;
    virtual QString tempDirName() const = 0;
    virtual QString brandCode() const = 0;
    virtual QString productName() const = 0;
    // The heading of the main window and of message boxes.
    virtual QString productHeading() const = 0;
    virtual QString windowTitle() const = 0;
    virtual QString extraText9() const = 0;
    virtual QString termsUrl() const = 0;
    virtual QString upgradeUrl() const = 0;
    virtual QString extraText12() const = 0;
    virtual QString codeLinkParameter() const = 0;
    virtual QString webHost() const = 0;
    virtual QString portalHost() const = 0;
    // The business dashboard page on the service's web site ("/biz/dashboard").
    virtual QString businessDashboardUrl() const = 0;
    // Reads the language setting on every call.
    virtual QString photoAppName() const = 0;
    virtual bool hasCustomImages() const = 0;
    virtual QString runValueName() const = 0;
    virtual QString internalName() const = 0;
    virtual QString brandId() const = 0;
    virtual QString linksApiKey() const = 0;
    // The captions of the main window's tab buttons: normal, selected and
    // hovered.
    virtual QString tabTextColor() const = 0;
    virtual QString selectionColor() const = 0;
    virtual QString tabSelectedTextColor() const = 0;
    virtual QString tabHoverTextColor() const = 0;
    virtual QString fileApiHost() const = 0;
    // The service's API host (realm lookup, its own token endpoint, sessions).
    virtual QString apiHost() const = 0;
    // The host of the service's push channel (WebSocket). The development
    // edition's test service runs it on a port of its own: MIVRA_DEV_PUSH_PORT.
    virtual QString pushHost() const = 0;
    // The identity host of a partner's brand code, or of the service itself
    // for any other code.
    virtual QString identityHost(const QString &brandCode) const = 0;
    virtual QString syncFolderName() const = 0;
    // The host of the update server.
    virtual QString updateHost() const = 0;
    // The host of the transfer statistics service.
    virtual QString statsHost() const = 0;
    // The host of the web site of the edition that serves an account group
    // (its download pages); "DRAVENHOLM" and "DRAVENHOLM_DK" are the two
    // countries' sites of one partner. Empty for a group without a site.
    virtual QString downloadSiteHost(const QString &customerGroup) const = 0;
    virtual QString extraText28() const = 0;
    virtual QString extraText29() const = 0;
    virtual bool showsLogo() const = 0;
    // Whether the main window's menu bar starts with the edition's logo.
    virtual bool showsMenuLogo() const = 0;
    virtual QString unusedConstant() const = 0;
    virtual QString accentColor() const = 0;
    virtual QUuid shellFolderClsid() const = 0;
    virtual QString setupHelperExe() const = 0;
    // The warning pop-up's colours, six hex digits without "#": its action
    // button's background, its heading, its body text and the button's text.
    virtual QString notificationButtonColor() const = 0;
    virtual QString notificationLinkColor() const = 0;
    virtual QString notificationTextColor() const = 0;
    virtual QString notificationButtonTextColor() const = 0;

    // The application's file path with "\" separators followed by ",0": the
    // icon value of registry entries.
    static QString registryIconPath();
    static QString registryIconPath(const QString &applicationFilePath);

    // The organisation and application names of the application object, or
    // this edition's names while the application object has none (before
    // start-up sets them): they name the settings file and data folders.
    static QString currentOrganizationName();
    static QString currentApplicationName();

    // True in the development edition.
    static bool isDevelopmentEdition();
    // The extra certificate authority file to trust: MIVRA_DEV_CA_FILE in the
    // development edition, always empty in the release edition.
    static QString extraCaFile();
    // The machine-wide folder where helper programs of every user keep
    // their files (the shadow-copy requester's and the file-manager
    // extension's logs): "/var/lib". The development edition takes
    // MIVRA_MACHINE_DATA_DIR instead when it is set, for tests.
    static QString machineDataDir();
};

// The family of the Quelmo editions; adds nothing.
class wl_quelmos : public WhiteLabel
{};

// The Quelmo Cloud edition.
class wl_quelmo : public wl_quelmos
{
public:
    QString organizationDomain() const override;
    QString companyName() const override;
    QString organizationName() const override;
    QString applicationName() const override;
    QString logFileName() const override;
    QString tempDirName() const override;
    QString brandCode() const override;
    QString productName() const override;
    QString productHeading() const override;
    QString windowTitle() const override;
    QString extraText9() const override;
    QString termsUrl() const override;
    QString upgradeUrl() const override;
    QString extraText12() const override;
    QString codeLinkParameter() const override;
    QString webHost() const override;
    QString portalHost() const override;
    QString businessDashboardUrl() const override;
    QString photoAppName() const override;
    bool hasCustomImages() const override;
    QString runValueName() const override;
    QString internalName() const override;
    QString brandId() const override;
    QString linksApiKey() const override;
    QString tabTextColor() const override;
    QString selectionColor() const override;
    QString tabSelectedTextColor() const override;
    QString tabHoverTextColor() const override;
    QString fileApiHost() const override;
    QString apiHost() const override;
    QString pushHost() const override;
    QString identityHost(const QString &brandCode) const override;
    QString syncFolderName() const override;
    QString updateHost() const override;
    QString statsHost() const override;
    QString downloadSiteHost(const QString &customerGroup) const override;
    QString extraText28() const override;
    QString extraText29() const override;
    bool showsLogo() const override;
    bool showsMenuLogo() const override;
    QString unusedConstant() const override;
    QString accentColor() const override;
    QUuid shellFolderClsid() const override;
    QString setupHelperExe() const override;
    QString notificationButtonColor() const override;
    QString notificationLinkColor() const override;
    QString notificationTextColor() const override;
    QString notificationButtonTextColor() const override;
};
