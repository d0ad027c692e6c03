/*
 * Converts discovery documents, client registrations and sign-in settings to and from JSON
 * objects. A discovery document goes both ways through one field table, visitIdentity, where a
 * Reader or Writer picks the conversion from the field's type. The other two types list their keys
 * by hand, once in the JSON constructor and again in to_json, so a new field has to be added in
 * both places. An openidcconfig nests its discovery document by calling identityobj's own
 * conversions.
 */
#include "auth/openid.h"

#include "auth/jsonfields.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace mauth {

namespace {

using json::readBool;
using json::readList;
using json::readString;
using json::writeList;
using json::writeString;

// The string fields, list fields and flags of a discovery document, under
// their JSON keys, so that reading and writing walk one table.
template<typename Document, typename Visitor>
void visitIdentity(Document &doc, Visitor &&visit)
{
    // Document is deduced as const identityobj when to_json calls this and as plain identityobj
    // when the constructor does, so the same lines hand out read-only or writable fields. A field
    // left out of this table is neither read nor written.
    visit("issuer", doc.issuer);
    visit("authorization_endpoint", doc.authorization_endpoint);
    visit("token_endpoint", doc.token_endpoint);
    visit("token_introspection_endpoint", doc.token_introspection_endpoint);
    visit("userinfo_endpoint", doc.userinfo_endpoint);
    visit("end_session_endpoint", doc.end_session_endpoint);
    visit("revocation_endpoint", doc.revocation_endpoint);
    visit("jwks_uri", doc.jwks_uri);
    visit("check_session_iframe", doc.check_session_iframe);
    visit("registration_endpoint", doc.registration_endpoint);
    visit("grant_types_supported", doc.grant_types_supported);
    visit("response_types_supported", doc.response_types_supported);
    visit("subject_types_supported", doc.subject_types_supported);
    visit("id_token_signing_alg_values_supported", doc.id_token_signing_alg_values_supported);
    visit("userinfo_signing_alg_values_supported", doc.userinfo_signing_alg_values_supported);
    visit("request_object_signing_alg_values_supported",
          doc.request_object_signing_alg_values_supported);
    visit("response_modes_supported", doc.response_modes_supported);
    visit("token_endpoint_auth_signing_alg_values_supported",
          doc.token_endpoint_auth_signing_alg_values_supported);
    visit("claims_supported", doc.claims_supported);
    visit("claim_types_supported", doc.claim_types_supported);
    visit("token_endpoint_auth_methods_supported", doc.token_endpoint_auth_methods_supported);
    visit("scopes_supported", doc.scopes_supported);
    visit("code_challenge_methods_supported", doc.code_challenge_methods_supported);
    visit("claims_parameter_supported", doc.claims_parameter_supported);
    visit("request_parameter_supported", doc.request_parameter_supported);
    visit("request_uri_parameter_supported", doc.request_uri_parameter_supported);
}

// The compiler picks the overload from the field's type: issuer, a QString, goes to readString,
// and scopes_supported, a QStringList, to readList. A field of another type, such as int, binds to
// none of these references and fails to compile, so it needs an overload of its own.
struct Reader
{
    const QJsonObject &json;
    void operator()(const char *key, QString &field) const { readString(json, key, field); }
    void operator()(const char *key, QStringList &field) const { readList(json, key, field); }
    void operator()(const char *key, bool &field) const { readBool(json, key, field); }
};

// The operators are const yet still fill the target, because json is a reference member. The
// target must outlive the Writer, which holds here since the Writer is a temporary of a single
// visitIdentity call.
struct Writer
{
    QJsonObject &json;
    void operator()(const char *key, const QString &field) const { writeString(json, key, field); }
    void operator()(const char *key, const QStringList &field) const
    {
        writeList(json, key, field);
    }
    // Flags are inserted directly, so a false flag is written too and its key is present in the
    // result.
    void operator()(const char *key, bool field) const { json.insert(QLatin1String(key), field); }
};

} // namespace

identityobj::identityobj(const QJsonObject &json)
{
    visitIdentity(*this, Reader{json});
}

QJsonObject identityobj::to_json() const
{
    QJsonObject json;
    visitIdentity(*this, Writer{json});
    return json;
}

registration::registration(const QJsonObject &json)
{
    readString(json, "client_id", client_id);
    readString(json, "client_secret", client_secret);
    const QJsonValue expires = json.value(QLatin1String("client_secret_expires_at"));
    // The type is tested first, so a value sent as text, such as "1700", leaves the default of 0
    // in place.
    if (expires.isDouble())
        client_secret_expires_at = static_cast<qint64>(expires.toInt());
    readString(json, "registration_client_uri", registration_client_uri);
    readString(json, "registration_access_token", registration_access_token);
    readString(json, "client_name", client_name);
    readList(json, "grant_types", grant_types);
    readList(json, "response_types", response_types);
    readList(json, "redirect_uris", redirect_uris);
    readString(json, "token_endpoint_auth_method", token_endpoint_auth_method);
    readString(json, "application_type", application_type);
    readString(json, "subject_type", subject_type);
    readString(json, "id_token_signed_response_alg", id_token_signed_response_alg);
}

QJsonObject registration::to_json() const
{
    QJsonObject json;
    writeString(json, "client_id", client_id);
    writeString(json, "client_secret", client_secret);
    // Inserted without a condition, so an expiry of 0 appears in the output as 0.
    json.insert(QLatin1String("client_secret_expires_at"), client_secret_expires_at);
    writeString(json, "registration_client_uri", registration_client_uri);
    writeString(json, "registration_access_token", registration_access_token);
    writeString(json, "client_name", client_name);
    writeList(json, "grant_types", grant_types);
    writeList(json, "response_types", response_types);
    writeList(json, "redirect_uris", redirect_uris);
    writeString(json, "token_endpoint_auth_method", token_endpoint_auth_method);
    writeString(json, "application_type", application_type);
    writeString(json, "subject_type", subject_type);
    writeString(json, "id_token_signed_response_alg", id_token_signed_response_alg);
    return json;
}

QString registration::text() const
{
    // Log lines show which client a refresh uses, never its secrets.
    QJsonObject shown = to_json();
    // The copy starts from the full to_json output, so a new secret field stays readable in the
    // log until its key joins this list. Testing for the key first avoids showing "***" for a
    // secret that to_json did not write.
    for (const char *secret : {"client_secret", "registration_access_token"}) {
        if (shown.contains(QLatin1String(secret)))
            shown.insert(QLatin1String(secret), QStringLiteral("***"));
    }
    return QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Indented));
}

// Leaves loaded false, ptr null and the PKCE fields empty: the result names a provider and client
// but holds no discovery document yet.
openidcconfig::openidcconfig(const QString &url_,
                             const QString &callback_,
                             const QString &clientid_,
                             const QString &clientsecret_,
                             int port_)
    : url(url_)
    , callback(callback_)
    , port(port_)
    , clientid(clientid_)
    , clientsecret(clientsecret_)
{}

openidcconfig::openidcconfig(const QJsonObject &json)
{
    readString(json, "url", url);
    readString(json, "callback", callback);
    readString(json, "clientid", clientid);
    readString(json, "clientsecret", clientsecret);
    readString(json, "code_challenge", code_challenge);
    readString(json, "code_verifier", code_verifier);
    readString(json, "code_challenge_method", code_challenge_method);
    const QJsonValue document = json.value(QLatin1String("ptr"));
    // Anything but a JSON object leaves ptr null. The loaded flag below is read independently of
    // it, so code that takes a config from JSON should test ptr itself before using the document.
    if (document.isObject())
        ptr = std::make_shared<identityobj>(document.toObject());
    readBool(json, "loaded", loaded);
    const QJsonValue portValue = json.value(QLatin1String("port"));
    // toInt accepts whole numbers only: 8080 gives 8080, while 80.5 gives 0. The text "8080" is
    // not a double, so it never gets here and the port keeps its default.
    if (portValue.isDouble())
        port = portValue.toInt();
}

QJsonObject openidcconfig::to_json() const
{
    QJsonObject json;
    writeString(json, "url", url);
    writeString(json, "callback", callback);
    writeString(json, "clientid", clientid);
    writeString(json, "clientsecret", clientsecret);
    writeString(json, "code_challenge", code_challenge);
    writeString(json, "code_verifier", code_verifier);
    writeString(json, "code_challenge_method", code_challenge_method);
    // A null ptr leaves the key out altogether, which the JSON constructor reads back as a null
    // ptr.
    if (ptr)
        json.insert(QLatin1String("ptr"), ptr->to_json());
    json.insert(QLatin1String("loaded"), loaded);
    json.insert(QLatin1String("port"), port);
    return json;
}

// Unlike registration::text, this masks nothing: clientsecret and code_verifier go through as
// to_json writes them, so the result does not belong in a log line.
QByteArray openidcconfig::to_json_text() const
{
    return QJsonDocument(to_json()).toJson(QJsonDocument::Indented);
}

} // namespace mauth
