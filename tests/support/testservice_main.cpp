// The test service as a program of its own, so that the development edition
// of the client can run against it end to end on one machine:
//   mivra-test-service --dir FOLDER [--port PORT] [--push-port PORT]
//                      [--token TOKEN] [--user NAME:PASSWORD ...]
//                      [--customer-key KEY]
// It shows the stored files in FOLDER/files under their remote paths
// (FOLDER/files/<device>/<folder>/...), keeps its tree (devices, folders,
// files and their revisions, shares) and accounts in FOLDER/tree.json after
// every change, so that a restart on the same folder, after a SIGKILL too,
// serves what it served before, and its certificate authority in
// FOLDER/authority.pem (with the key beside it), made on the first run and
// reused later, so that a client configured once keeps trusting it.
// Without --user it makes one account: the one of MIVRA_DEV_SIGNIN
// (NAME:PASSWORD) when set, else "alice" with a password made on the first
// start and kept in FOLDER/account (mode 0600), and prints it. Its sign-ins
// (the tokens it handed out) stay in FOLDER/signins.json, so that a program
// signed in before a restart stays signed in.
// While it runs, FOLDER/control.sock takes commands (see controlchannel.h):
//   mivra-test-service --dir FOLDER [--device NAME] ctl put /anna/laptop/Docs/a.txt hello
#include "foundation/settings/builtinkeys.h"
#include "support/controlchannel.h"
#include "support/identityprovider.h"
#include "support/pushfeed.h"
#include "support/pushserver.h"
#include "support/remotetree.h"
#include "support/testservice.h"
#include "support/uploadstore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    return file.setPermissions(permissions);
}

// The authority and server certificate of this folder, made when missing.
bool loadOrMakeIdentity(const QString &dir, TestCertificate *authority, TlsIdentity *identity)
{
    const QString caCert = dir + QStringLiteral("/authority.pem");
    const QString caKey = dir + QStringLiteral("/authority.key");
    const QString serverCert = dir + QStringLiteral("/server.pem");
    const QString serverKey = dir + QStringLiteral("/server.key");
    *authority = TestCertificate::fromPem(readFile(caCert), readFile(caKey));
    identity->leaf = TestCertificate::fromPem(readFile(serverCert), readFile(serverKey));
    if (!authority->isNull() && !identity->leaf.isNull())
        return true;

    *authority = TestCertificate::authority(QStringLiteral("Mivra Test Authority"));
    identity->leaf = TestCertificate::issued(*authority,
                                             QStringLiteral("127.0.0.1"),
                                             {QStringLiteral("localhost")},
                                             {QStringLiteral("127.0.0.1")});
    const QFile::Permissions secret = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions open = secret | QFile::ReadGroup | QFile::ReadOther;
    return !authority->isNull() && !identity->leaf.isNull()
           && writeFile(caCert, authority->certificatePem(), open)
           && writeFile(caKey, authority->privateKeyPem(), secret)
           && writeFile(serverCert, identity->leaf.certificatePem(), open)
           && writeFile(serverKey, identity->leaf.privateKeyPem(), secret);
}

// The account made when none is named: MIVRA_DEV_SIGNIN's, else "alice"
// with the password kept in the folder, made on the first start. Empty when
// the kept one cannot be read or a new one cannot be kept.
QString defaultAccount(const QString &dir)
{
    const QString given = qEnvironmentVariable("MIVRA_DEV_SIGNIN");
    if (given.indexOf(QLatin1Char(':')) > 0)
        return given;
    const QString kept = dir + QStringLiteral("/account");
    if (QFile::exists(kept)) {
        const QString account = QString::fromUtf8(readFile(kept)).trimmed();
        return account.indexOf(QLatin1Char(':')) > 0 ? account : QString();
    }
    static const char letters[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString password;
    for (int i = 0; i < 12; ++i)
        password +=
            QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))]);
    const QString account = QStringLiteral("alice:") + password;
    QFile file(kept);
    // Written only by its owner, readable only by its owner.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(account.toUtf8() + '\n') <= 0 || !file.flush())
        return QString();
    return account;
}

// The quota the standalone service's accounts have.
constexpr qint64 AccountCapacity = 5LL * 1024 * 1024 * 1024;

QString controlSocket(const QString &dir)
{
    return dir + QStringLiteral("/control.sock");
}

// "ctl WORDS...": one command to the running service of the folder. A put's
// "--from FILE" is read here and sent as its bytes.
int control(const QString &dir, const QString &device, QStringList words)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int from = words.indexOf(QStringLiteral("--from"));
    if (words.value(0) == QLatin1String("put") && from == 2 && words.size() == 4) {
        QFile file(words.at(3));
        if (!file.open(QIODevice::ReadOnly)) {
            err << "mivra-test-service: cannot read " << words.at(3) << "\n";
            return 1;
        }
        words = QStringList{words.at(0),
                            words.at(1),
                            QStringLiteral("--base64"),
                            QString::fromLatin1(file.readAll().toBase64())};
    }
    const ControlChannel::Answer answer = ControlChannel::send(controlSocket(dir), words, device);
    (answer.ok ? out : err) << answer.text << "\n";
    return answer.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mivra-test-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback stand-in for the service, for the development edition."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"),
                                       QStringLiteral(
                                           "Folder for the stored files and the certificates."),
                                       QStringLiteral("folder"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral(
                                            "Port on 127.0.0.1 (default: one the system picks)."),
                                        QStringLiteral("port"),
                                        QStringLiteral("0"));
    const QCommandLineOption
        tokenOption(QStringLiteral("token"),
                    QStringLiteral("Bearer token that requests below /mfs/ and /rest/ must carry."),
                    QStringLiteral("token"));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral(
                                            "An account of the identity provider (repeatable)."),
                                        QStringLiteral("name:password"));
    const QCommandLineOption
        keyOption(QStringLiteral("customer-key"),
                  QStringLiteral("Key the customer lookup demands (default: the program's own)."),
                  QStringLiteral("key"),
                  builtin_customer_api_key());
    const QCommandLineOption pushPortOption(QStringLiteral("push-port"),
                                            QStringLiteral("Port of the push channel on 127.0.0.1 "
                                                           "(default: one the system picks)."),
                                            QStringLiteral("port"),
                                            QStringLiteral("0"));
    parser.addOption(dirOption);
    parser.addOption(portOption);
    parser.addOption(pushPortOption);
    parser.addOption(tokenOption);
    parser.addOption(userOption);
    parser.addOption(keyOption);
    const QCommandLineOption deviceOption(QStringLiteral("device"),
                                          QStringLiteral("The device a ctl command acts as."),
                                          QStringLiteral("name"),
                                          QStringLiteral("other-device"));
    parser.addOption(deviceOption);
    parser.addPositionalArgument(QStringLiteral("ctl"),
                                 QStringLiteral("Sends the words after it to the running service."),
                                 QStringLiteral("[ctl words...]"));
    // The words after "ctl" are the command's, options or not.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.process(app);

    QTextStream err(stderr);
    QTextStream out(stdout);
    if (!parser.isSet(dirOption)) {
        err << "mivra-test-service: --dir is required\n";
        return 2;
    }
    bool portOk = false;
    bool pushPortOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const uint pushPort = parser.value(pushPortOption).toUInt(&pushPortOk);
    if (!portOk || port > 65535 || !pushPortOk || pushPort > 65535) {
        err << "mivra-test-service: invalid port\n";
        return 2;
    }
    const QString dir = QDir(parser.value(dirOption)).absolutePath();
    const QStringList positional = parser.positionalArguments();
    if (positional.value(0) == QLatin1String("ctl"))
        return control(dir, parser.value(deviceOption), positional.mid(1));
    if (!positional.isEmpty()) {
        err << "mivra-test-service: unknown command " << positional.first() << "\n";
        return 2;
    }
    if (!QDir().mkpath(dir + QStringLiteral("/files"))) {
        err << "mivra-test-service: cannot create " << dir << "\n";
        return 1;
    }

    TestCertificate authority;
    TlsIdentity identity;
    if (!loadOrMakeIdentity(dir, &authority, &identity)) {
        err << "mivra-test-service: cannot make or read the certificates in " << dir << "\n";
        return 1;
    }

    TestService service;
    service.setFilesDir(dir + QStringLiteral("/files"));
    service.setIdentity(authority, identity);
    if (parser.isSet(tokenOption))
        service.setRequiredToken(parser.value(tokenOption).toUtf8());
    if (!service.start(static_cast<quint16>(port))) {
        err << "mivra-test-service: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // The identity provider: the public client the program signs in with.
    IdentityProvider provider(service);
    provider.addClient(QStringLiteral("desktop"),
                       QString(),
                       {QStringLiteral("http://localhost/callback")});
    // What the folder kept of earlier runs comes back first.
    QString stateError;
    if (!service.tree().setStateFile(dir + QStringLiteral("/tree.json"), &stateError)) {
        err << "mivra-test-service: cannot read " << dir << "/tree.json: " << stateError << "\n";
        return 1;
    }
    QStringList accounts = parser.values(userOption);
    if (accounts.isEmpty()) {
        const QString account = defaultAccount(dir);
        if (account.isEmpty()) {
            err << "mivra-test-service: cannot read or write " << dir << "/account\n";
            return 1;
        }
        accounts << account;
    }
    for (const QString &account : qAsConst(accounts)) {
        const int colon = account.indexOf(QLatin1Char(':'));
        provider.addUser(account.left(colon), colon < 0 ? QString() : account.mid(colon + 1));
        RemoteTree::Account record;
        record.username = account.left(colon);
        record.withCreatedDevices = true;
        record.capacity = AccountCapacity;
        service.tree().setAccount(record.username, record);
    }
    provider.setCustomerLookupKey(parser.value(keyOption));
    if (!provider.setStateFile(dir + QStringLiteral("/signins.json"), &stateError)) {
        err << "mivra-test-service: cannot read " << dir << "/signins.json: " << stateError << "\n";
        return 1;
    }

    // The upload API: allocation and resumable upload, with the token given.
    // Bodies go to disk as they arrive, so that large uploads stay flat.
    UploadStore uploads;
    const QString uploadsDir = dir + QStringLiteral("/uploads");
    if (!QDir().mkpath(uploadsDir)) {
        err << "mivra-test-service: cannot create " << uploadsDir << "\n";
        return 1;
    }
    uploads.setDirectory(uploadsDir, true);
    uploads.setPublishDirectory(service.filesDir());
    uploads.install(service);
    if (parser.isSet(tokenOption))
        uploads.setRequiredToken(parser.value(tokenOption).toUtf8());

    // The push server beside it, with the same authority; any user and
    // token, or the token given.
    TlsIdentity pushIdentity = identity;
    PushServer push;
    push.setIdentity(authority, pushIdentity);
    if (!push.start(static_cast<quint16>(pushPort))) {
        err << "mivra-test-service: cannot start the push server on 127.0.0.1:" << pushPort
            << "\n";
        return 1;
    }
    // Every change to the tree goes out as a push; the control channel
    // changes it from outside. Contents it is given stay in FOLDER/tree.
    service.tree().setContentDir(dir + QStringLiteral("/tree"));
    PushFeed feed(push);
    feed.attach(service.tree());
    ControlChannel controlChannel(service, &feed);
    QString controlError;
    if (!controlChannel.listen(controlSocket(dir), &controlError)) {
        err << "mivra-test-service: no control channel: " << controlError << "\n";
        return 1;
    }

    // Ends cleanly on Ctrl+C and on kill, through the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    out << "Test service listening on https://" << service.hostAndPort() << "\n"
        << "Files: " << service.filesDir() << "\n"
        << "Identity provider: " << provider.discoveryUrl() << "\n"
        << "For the development edition:\n"
        << "  export MIVRA_DEV_PORT=" << service.port() << "\n"
        << "  export MIVRA_DEV_PUSH_PORT=" << push.port() << "\n"
        << "  export MIVRA_DEV_CA_FILE=" << dir << "/authority.pem\n"
        << "Control: " << controlChannel.socketPath() << " (mivra-test-service --dir " << dir
        << " ctl ...)\n";
    // Named accounts were chosen by whoever started the service: only the
    // one made here is news.
    if (!parser.isSet(userOption)) {
        const QString account = accounts.constFirst();
        const int colon = account.indexOf(QLatin1Char(':'));
        out << "Sign in as user " << account.left(colon) << " with password "
            << account.mid(colon + 1) << "\n";
    }
    out.flush();

    const int result = app.exec();
    push.stop();
    service.stop();
    return result;
}
