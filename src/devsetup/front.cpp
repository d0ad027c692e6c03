/*
 * Fills in the sign-in answers from the environment, a window or the terminal, behind one
 * interface. makeFront() picks the source once, and a set MIVRA_DEV_SIGNIN wins even where there
 * is a display. The caller passes its Answers by pointer: values already there act as defaults,
 * which the script replaces only where a variable gives one and the terminal offers for
 * confirmation.
 */
#include "devsetup/front.h"

#include "devsetup/setupwindow.h"
#include "devsetup/terminalprompt.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace DevSetup {

namespace {

// The answers of a script: taken once, never asked again.
class ScriptFront : public Front
{
public:
    explicit ScriptFront(QString user, QString password)
        : m_user(std::move(user))
        , m_password(std::move(password))
    {}

    // Gives the same user and password on each call and ignores the problem text, so a caller must
    // check canAskAgain() before repeating a failed sign-in.
    bool ask(Answers *answers, const QString &) override
    {
        answers->user = m_user;
        answers->password = m_password;
        const QString device = qEnvironmentVariable("MIVRA_DEV_DEVICE");
        if (!device.isEmpty())
            answers->deviceName = device;
        // Unlike the device name, a variable that is set but empty counts here: it replaces the
        // text, and chooseFolders() reads an empty text as the default choice.
        if (qEnvironmentVariableIsSet("MIVRA_DEV_FOLDERS"))
            answers->folders = qEnvironmentVariable("MIVRA_DEV_FOLDERS");
        return true;
    }
    bool canAskAgain() const override { return false; }
    // The helper's standard streams (the program's log) say it all.
    void tell(const QString &) override {}
    // A script's user may be at a terminal all the same.
    void failed(const QString &text) override
    {
        // tell() is silent for a script, so a failure looks for a terminal of its own. Without
        // one, the text is dropped here.
        if (const std::unique_ptr<TerminalPrompt> terminal{
                TerminalPrompt::openControllingTerminal()})
            terminal->tell(QStringLiteral("mivra-dev-setup: ") + text);
    }

private:
    QString m_user;
    QString m_password;
};

class TerminalFront : public Front
{
public:
    // Takes ownership of the prompt.
    explicit TerminalFront(TerminalPrompt *prompt)
        : m_prompt(prompt)
    {}

    bool ask(Answers *answers, const QString &problem) override
    {
        // On a repeated round the problem takes the place of the greeting.
        m_prompt->tell(problem.isEmpty()
                           ? QCoreApplication::translate("devsetup",
                                                         "Sign in to the test service (tools/run "
                                                         "printed the user and password).")
                           : problem);
        // The chain stops at the first question that fails, and answers given before it stay
        // changed. The password bypasses askLine, so an earlier one is not displayed as a default
        // and no trimming is applied here. With signInOnly the questions end after it.
        return askLine(QCoreApplication::translate("devsetup", "User"), &answers->user)
               && m_prompt->ask(QCoreApplication::translate("devsetup", "Password: "),
                                &answers->password,
                                true)
               && (answers->signInOnly
                   || (askLine(QCoreApplication::translate("devsetup", "Device name"),
                               &answers->deviceName)
                       && askLine(QCoreApplication::translate("devsetup",
                                                              "Folders to back up: standard ones "
                                                              "(documents, pictures, desktop) or "
                                                              "absolute paths, \":\" between them"),
                                  &answers->folders)));
    }
    void tell(const QString &text) override { m_prompt->tell(text); }

private:
    // One question with the value so far as its default (kept on an empty
    // answer).
    bool askLine(const QString &label, QString *value)
    {
        // A present value is shown in brackets, as in "Device name [laptop]: ".
        const QString question = value->isEmpty() ? label + QStringLiteral(": ")
                                                  : QStringLiteral("%1 [%2]: ").arg(label, *value);
        // Read into a separate string, so a failed prompt leaves the earlier value untouched.
        QString text;
        if (!m_prompt->ask(question, &text))
            return false;
        if (!text.trimmed().isEmpty())
            *value = text.trimmed();
        return true;
    }

    std::unique_ptr<TerminalPrompt> m_prompt;
};

class WindowFront : public Front
{
public:
    bool ask(Answers *answers, const QString &problem) override
    {
        return m_window.ask(answers, problem);
    }
    void tell(const QString &text) override { m_window.tell(text); }
    void failed(const QString &text) override
    {
        // The text goes to the window first because the message box blocks until it is dismissed;
        // both then show the reason.
        m_window.tell(text);
        QMessageBox::warning(&m_window, m_window.windowTitle(), text);
    }
    void raise() override { m_window.bringForward(); }

private:
    // Created together with the front, so a WindowFront may exist only in a process with a
    // QApplication.
    SetupWindow m_window;
};

} // namespace

std::unique_ptr<Front> makeFront(bool window, QString *error)
{
    // Once the variable is set there is no falling back: a malformed value is an error even if a
    // window or terminal is available.
    if (qEnvironmentVariableIsSet("MIVRA_DEV_SIGNIN")) {
        const QString given = qEnvironmentVariable("MIVRA_DEV_SIGNIN");
        // Splits at the first colon, so the password may contain more: "dev:a:b" gives user "dev"
        // and password "a:b". A missing colon (-1) or an empty user name (0) is refused, while an
        // empty password is accepted.
        const int colon = given.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            *error =
                QCoreApplication::translate("devsetup", "MIVRA_DEV_SIGNIN must be user:password");
            return nullptr;
        }
        return std::make_unique<ScriptFront>(given.left(colon), given.mid(colon + 1));
    }
    if (window)
        return std::make_unique<WindowFront>();
    // A null prompt means there is no terminal to ask on, which leaves only the error below.
    if (TerminalPrompt *prompt = TerminalPrompt::openControllingTerminal())
        return std::make_unique<TerminalFront>(prompt);
    *error = QCoreApplication::translate("devsetup",
                                         "No display, no terminal and no MIVRA_DEV_SIGNIN: "
                                         "nowhere to ask for the user and password");
    return nullptr;
}

} // namespace DevSetup
