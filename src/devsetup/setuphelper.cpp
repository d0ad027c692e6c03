/*
 * Drives a set-up run as a chain of messages over a local socket. start() connects, readFrames()
 * splits the incoming bytes and received() acts on one message at a time. Once the settings and
 * the sign-in configuration are both here, askAndSignIn() and signedIn() obtain a code, and from
 * then on each accepted answer triggers the next request. send() followed by await() opens a wait,
 * and answerOk() closes it. m_awaited, m_deadline, m_completed and m_ended are shared by these
 * steps and decide whether a late message, a timeout or a closed link counts as success, failure
 * or nothing.
 */
#include "devsetup/setuphelper.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace DevSetup {

namespace {

// How long the program may take to connect and send its first messages.
constexpr int ConnectLimitMs = 10000;
// How long the helper waits to be ended after reporting completion.
constexpr int EndLimitMs = 10000;
// Sign-in attempts before the helper gives up.
constexpr int MaxAttempts = 3;

void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", qUtf8Printable(text));
    // A stream that leads to a pipe is normally buffered in blocks, so without the flush the
    // reader would get progress lines late.
    std::fflush(stream);
}

} // namespace

// m_writer gets the address of m_socket, so the header must keep declaring the socket before the
// writer.
SetupHelper::SetupHelper(quint16 port, std::unique_ptr<Front> front, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_front(std::move(front))
    , m_writer(&m_socket)
{
    m_deadline.setSingleShot(true);
    // One timer serves all the waits, one at a time. After completion a timeout is a normal end
    // with code 0; before it, a failure.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_completed)
            end(0);
        else
            fail(tr("No answer from the program in time"));
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &SetupHelper::readFrames);
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        if (m_completed)
            end(0);
        else
            fail(tr("The program closed the set-up link"));
    });
    // Covers a connection that could not be made, for which no disconnected signal comes. The
    // closing of an established link is left to the handler above.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket.state() != QAbstractSocket::ConnectedState && !m_completed)
            fail(tr("Set-up link: %1").arg(m_socket.errorString()));
    });
}

SetupHelper::~SetupHelper()
{
    // With this set, fail() and end() return at once, so finished() is not emitted during
    // destruction.
    m_ended = true;
    m_deadline.stop();
    // The socket closes with the members below; nothing of it reaches this
    // half-destroyed helper.
    m_socket.disconnect(this);
}

void SetupHelper::start()
{
    // Started before connecting, so the limit spans the connection and the first two messages
    // together.
    m_deadline.start(ConnectLimitMs);
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
}

void SetupHelper::readFrames()
{
    // One read can hold several frames. If handling one of them ends the helper, the check in the
    // callback drops those behind it.
    const bool sound =
        m_reader.read(m_socket.readAll(), [this](login_ipc::message_type type, QByteArray payload) {
            if (!m_ended)
                received(type, payload);
        });
    if (!sound)
        fail(tr("The program sent a frame this helper cannot read"));
}

void SetupHelper::received(login_ipc::message_type type, const QByteArray &payload)
{
    // Text that is not a JSON object gives an empty object here. For an awaited result that means
    // no error type, which answerOk() treats as a failure.
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    // Only the settings and the sign-in configuration break out to the start check below the
    // switch; the other cases return.
    switch (type) {
    case login_ipc::client_settings:
        m_settings = object;
        // A name already held wins, so settings that come again do not replace what the user
        // typed.
        if (m_answers.deviceName.isEmpty())
            m_answers.deviceName =
                object.value(QStringLiteral("settings_local_device_name")).toString();
        break;
    case login_ipc::openid_config:
        m_config = std::make_shared<mauth::openidcconfig>(object);
        break;
    case login_ipc::login_result:
        // The type is compared first because answerOk() stops the deadline and clears the wait. A
        // result nobody waits for must leave both alone.
        if (m_awaited != type || !answerOk(object, tr("sign in")))
            return;
        if (!m_settings.value(QStringLiteral("settings_initialsetup")).toBool(true)) {
            // A sign-in again: the program ends the helper itself.
            m_awaited = 0;
            m_deadline.start(EndLimitMs);
            return;
        }
        progress(tr("Signed in as %1; registering the device %2")
                     .arg(m_answers.user, m_answers.deviceName));
        send(login_ipc::device,
             {{QStringLiteral("devicename"), m_answers.deviceName},
              {QStringLiteral("displayname"), m_answers.deviceName}});
        await(login_ipc::device_result);
        return;
    case login_ipc::device_result: {
        if (m_awaited != type || !answerOk(object, tr("register the device")))
            return;
        QJsonArray folders;
        QStringList paths;
        for (const ChosenFolder &folder : qAsConst(m_folders)) {
            folders.append(QJsonObject{{QStringLiteral("name"), folder.name},
                                       {QStringLiteral("path"), folder.path}});
            paths << folder.path;
        }
        progress(tr("Adding the backup folders %1").arg(paths.join(QStringLiteral(", "))));
        send(login_ipc::backup_folders, {{QStringLiteral("folders"), folders}});
        await(login_ipc::backup_folders_result);
        return;
    }
    case login_ipc::backup_folders_result: {
        if (m_awaited != type || !answerOk(object, tr("add the backup folders")))
            return;
        const QString local =
            m_settings.value(QStringLiteral("settings_sync_folder_location")).toString();
        // Without a location for the sync folder that step is skipped and the set-up completes
        // here.
        if (local.isEmpty()) {
            complete();
            return;
        }
        progress(tr("Setting the sync folder up in %1").arg(local));
        send(login_ipc::sync_folder,
             {{QStringLiteral("remote"), QString()},
              {QStringLiteral("local"), local},
              {QStringLiteral("appdata"), m_settings.value(QStringLiteral("appdatadir"))},
              {QStringLiteral("username"), m_answers.user},
              {QStringLiteral("databasepath"),
               m_settings.value(QStringLiteral("settings_sync_database_path"))}});
        await(login_ipc::sync_folder_result);
        return;
    }
    case login_ipc::sync_folder_result:
        if (m_awaited == type && answerOk(object, tr("set the sync folder up")))
            complete();
        return;
    case login_ipc::other_instance:
        m_front->raise();
        return;
    default:
        return;
    }
    // Messages 1 and 2 came: the sign-in can begin, once.
    if (!m_started && !m_settings.isEmpty() && m_config) {
        // Set before asking: a front that shows a modal window runs the event loop, and a repeated
        // settings message would otherwise start a second sign-in.
        m_started = true;
        // The user may take any time to answer. No deadline runs again until signedIn() has sent
        // the code.
        m_deadline.stop();
        if (m_answers.folders.isEmpty())
            m_answers.folders = defaultFolderChoice();
        // Settings without this value count as a first set-up, so signInOnly becomes false.
        m_answers.signInOnly =
            !m_settings.value(QStringLiteral("settings_initialsetup")).toBool(true);
        askAndSignIn(QString());
    }
}

void SetupHelper::askAndSignIn(const QString &problem)
{
    // The first call has no problem text and always asks. Incomplete answers use up attempts as
    // well: with MaxAttempts 3, a problem after the third question finds m_attempts at 3 and ends
    // the helper.
    if (!problem.isEmpty() && (!m_front->canAskAgain() || m_attempts >= MaxAttempts)) {
        fail(problem);
        return;
    }
    ++m_attempts;
    if (!m_front->ask(&m_answers, problem)) {
        cancel();
        return;
    }
    // Asking again is a recursive call, followed by a return so that the outer call does not go on
    // with old answers. The attempt limit bounds the depth.
    if (m_answers.user.isEmpty()) {
        askAndSignIn(tr("A user name is needed"));
        return;
    }
    if (!m_answers.signInOnly) {
        if (m_answers.deviceName.isEmpty()) {
            askAndSignIn(tr("A device name is needed"));
            return;
        }
        QString refused;
        // A reason left in refused rejects the choice as a whole, and the user is asked again with
        // that reason shown.
        m_folders = chooseFolders(m_answers.folders, &refused);
        if (!refused.isEmpty()) {
            askAndSignIn(refused);
            return;
        }
    }
    progress(tr("Signing in as %1").arg(m_answers.user));
    auto *signIn = new CodeSignIn(this);
    connect(signIn, &CodeSignIn::finished, this, [this, signIn](const CodeSignIn::Result &result) {
        // deleteLater() because this runs inside a signal of the object itself, which must outlive
        // the call. A new attempt makes a new object.
        signIn->deleteLater();
        signedIn(result);
    });
    // Takes the password out of m_answers, so it is not kept there after the sign-in starts.
    const QString password = std::exchange(m_answers.password, QString());
    signIn->start(*m_config, m_answers.user, password);
}

void SetupHelper::signedIn(const CodeSignIn::Result &result)
{
    // The sign-in finishes asynchronously; the link may have closed and ended the helper
    // meanwhile.
    if (m_ended)
        return;
    if (!result.error.isEmpty()) {
        // Only a refusal leads to another question. Other errors would not be cured by new answers
        // and end the helper.
        if (result.refused)
            askAndSignIn(result.error);
        else
            fail(result.error);
        return;
    }
    send(login_ipc::login_code,
         {{QStringLiteral("cfg"), result.config->to_json()},
          {QStringLiteral("code"), result.code}});
    await(login_ipc::login_result);
}

bool SetupHelper::answerOk(const QJsonObject &payload, const QString &step)
{
    // The wait is closed before the result is judged, so the caller can open the next one and a
    // second copy of this answer is ignored.
    m_deadline.stop();
    m_awaited = 0;
    const QJsonObject error = payload.value(QStringLiteral("error")).toObject();
    // Only a numeric type of 0 is success. {"error":{"type":0}} passes, while {} yields -1 and
    // fails.
    if (error.value(QStringLiteral("type")).toInt(-1) == 0)
        return true;
    QString text = tr("The program could not %1: %2")
                       .arg(step, error.value(QStringLiteral("message")).toString());
    const QString url = payload.value(QStringLiteral("url")).toString();
    if (!url.isEmpty())
        text += QLatin1Char(' ') + tr("(see %1)").arg(url);
    fail(text);
    return false;
}

void SetupHelper::complete()
{
    // Set first: from here on a closed link or a timeout ends with code 0 instead of a failure.
    m_completed = true;
    progress(tr("Set-up complete: the program starts the backup"));
    send(login_ipc::setup_completed, {});
    // The program ends the helper now; it goes on its own if not.
    m_deadline.start(EndLimitMs);
}

void SetupHelper::send(login_ipc::message_type type, const QJsonObject &payload)
{
    m_writer.write(type, QJsonDocument(payload).toJson());
}

void SetupHelper::await(login_ipc::message_type answer)
{
    m_awaited = answer;
    // Starting a running timer restarts it, so each request gets the full 120000 ms, not a share
    // of one total.
    m_deadline.start(AnswerLimitMs);
}

void SetupHelper::progress(const QString &text)
{
    printLine(stdout, text);
    m_front->tell(text);
}

void SetupHelper::fail(const QString &text)
{
    if (m_ended)
        return;
    // Ended before the front shows the failure: what arrives while its box
    // is open (the link closing) finds the helper ended.
    m_ended = true;
    m_deadline.stop();
    printLine(stderr, QStringLiteral("mivra-dev-setup: ") + text);
    m_front->failed(text);
    emit finished(1);
}

void SetupHelper::cancel()
{
    // The program reads this line on standard error as the user's cancel.
    printLine(stderr, QStringLiteral("setup wizard was cancelled"));
    send(login_ipc::close, {});
    // Socket writes are buffered and normally leave when the event loop runs. Since end() may stop
    // that loop, the message gets up to 2 seconds to go out first.
    m_socket.waitForBytesWritten(2000);
    end(0);
}

void SetupHelper::end(int code)
{
    // Shares m_ended with fail(), so finished() is emitted at most once, with the code of
    // whichever came first.
    if (m_ended)
        return;
    m_ended = true;
    m_deadline.stop();
    emit finished(code);
}

} // namespace DevSetup
