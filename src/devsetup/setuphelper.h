#pragma once

#include "auth/openid.h"
#include "auth/wizard/loginipc.h"
#include "devsetup/codesignin.h"
#include "devsetup/folderchoice.h"
#include "devsetup/front.h"

#include <QJsonObject>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace DevSetup {

// The set-up wizard's side of the link, for the development edition: takes
// the program's settings (message 1) and sign-in configuration (2), asks the
// user through its front, signs in with the authorization code (3, answered
// by 4), then asks the program to register the device (5/6), add the backup
// folders (7/8) and set up the sync folder (9/10), and reports completion
// (42). A cancel writes "setup wizard was cancelled" on standard error and
// sends 99; a failure writes its reason there and ends the helper with code
// 1 without either message, which the program takes as a set-up that did
// not complete. Every wait for the program has a limit.
//
// One per process, on the main thread; finished() gives the exit code.
class SetupHelper : public QObject
{
    Q_OBJECT

public:
    // The longest wait for the program's answer to a request.
    static constexpr int AnswerLimitMs = 120000;

    SetupHelper(quint16 port, std::unique_ptr<Front> front, QObject *parent = nullptr);
    // Ends quietly: the link's closing while the helper goes is no failure
    // to show.
    ~SetupHelper() override;

    void start();

signals:
    void finished(int exitCode);

private:
    void readFrames();
    void received(login_ipc::message_type type, const QByteArray &payload);
    void askAndSignIn(const QString &problem);
    void signedIn(const CodeSignIn::Result &result);
    // The program's answer to the request now waited for; false when it
    // failed and the helper ends.
    bool answerOk(const QJsonObject &payload, const QString &step);
    void complete();
    // One line for the program's log and the user.
    void progress(const QString &text);
    void send(login_ipc::message_type type, const QJsonObject &payload);
    void await(login_ipc::message_type answer);
    void fail(const QString &text);
    void cancel();
    void end(int code);

    quint16 m_port = 0;
    std::unique_ptr<Front> m_front;
    QTcpSocket m_socket;
    login_ipc::reader m_reader;
    login_ipc::writer m_writer;
    QTimer m_deadline;
    QJsonObject m_settings;
    std::shared_ptr<mauth::openidcconfig> m_config;
    Answers m_answers;
    QList<ChosenFolder> m_folders;
    int m_attempts = 0;
    // The answer waited for; 0 when none.
    int m_awaited = 0;
    bool m_started = false;
    bool m_completed = false;
    bool m_ended = false;
};

} // namespace DevSetup
