// Fuzz target of the JSON the sign-in reads from outside: the token reply (and
// the stored token), the identity provider's discovery document and client
// registration, the OAuth error reply and the unattended set-up's
// configuration. Any bytes give values (texts with duplicate keys too), and
// what the client writes back of them reads back the same.
#include "auth/autosetup.h"
#include "auth/error.h"
#include "auth/openid.h"
#include "auth/token.h"
#include "fuzz/fuzzinput.h"
#include "mftp/json/jsonreader.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace {

void same(const char *what, const QByteArray &first, const QByteArray &second)
{
    if (first == second)
        return;
    fprintf(stderr,
            "%s reads back otherwise:\n%s\n%s\n",
            what,
            first.constData(),
            second.constData());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Duplicate keys are fed too: every reply is read with the project's
    // reader, so a leak of what a duplicate replaces stops the run.
    const QByteArray input = fuzzInput(data, size);

    const mauth::token token(input);
    token.valid();
    const QByteArray stored = token.to_json();
    same("token", stored, mauth::token(stored).to_json());

    const std::shared_ptr<mauth::error> error = mauth::error::from_reply(input);
    error->text();
    error->ok();

    const QJsonObject object = Mftp::readQtObject(input);
    const mauth::identityobj discovery(object);
    const QJsonObject written = discovery.to_json();
    same("discovery",
         QJsonDocument(written).toJson(),
         QJsonDocument(mauth::identityobj(written).to_json()).toJson());
    const mauth::openidcconfig config(object);
    const QByteArray configText = config.to_json_text();
    same("openid config",
         configText,
         mauth::openidcconfig(QJsonDocument::fromJson(configText).object()).to_json_text());
    // The secrets never reach the log lines.
    const mauth::registration registration(object);
    const QJsonObject shown = QJsonDocument::fromJson(registration.text().toUtf8()).object();
    for (const char *secret : {"client_secret", "registration_access_token"}) {
        const QString value = shown.value(QLatin1String(secret)).toString();
        if (!value.isEmpty() && value != QLatin1String("***"))
            abort();
    }

    const autosetupconfig setup = autosetupconfig::fromJson(object);
    setup.folderPaths();
    setup.deviceNameInUse();
    const QJsonObject logged = QJsonDocument::fromJson(setup.toLogJson()).object();
    if (!logged.value(QLatin1String("token")).toString().isEmpty())
        abort();
    return 0;
}
