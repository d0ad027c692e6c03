#pragma once

#include "auth/obfuscator.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The unattended set-up's own storage, used without the main application
// object: the application-data folder (with its "log" and "db" folders) and
// the two raw storage functions behind the credential store. A value is kept
// once, as the file "db/<name>" of the folder (mode 0600, replaced as one
// step: never half written); a value that older versions kept in the setting
// "jth/<name>" alone moves into its file on the first read and leaves the
// settings. An unreadable or missing value reads as empty.
// Any thread: file accesses are serialised by one process-wide mutex.

// The application-data folder (app_data_dir); empty when it cannot be known.
QString autosetup_app_data_dir();
// Deletes the folder with everything in it, then sets it up again.
bool autosetup_reset_app_data_dir();
// Makes sure the folder and its "log" and "db" folders exist.
bool autosetup_setup_app_data_dir();

QByteArray autosetup_read_value(const QString &name);
void autosetup_write_value(const QString &name, const QByteArray &bytes);
// The same, on the "db" folder of the given application-data folder.
QByteArray autosetup_read_value(const QString &appDataDir, const QString &name);
void autosetup_write_value(const QString &appDataDir, const QString &name, const QByteArray &bytes);

// The encrypting key store over the two storage functions, bound to the
// application-data folder of the moment of the call.
struct authstore
{
    using keystore = mauth::obfuscator<mauth::mauth_crypto>;
    std::shared_ptr<const keystore> store;

    QByteArray get(const QString &key) const { return store->get(key); }
    void set(const QString &key, const QByteArray &value) const { store->set(key, value); }
    mauth::read_func reader() const { return keystore::reader(store); }
    mauth::write_func writer() const { return keystore::writer(store); }
};

std::shared_ptr<authstore> make_authstore();
