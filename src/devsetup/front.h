#pragma once

#include <QString>

#include <memory>

namespace DevSetup {

// What the user answers before the sign-in.
struct Answers
{
    QString user;
    QString password; // never logged, shown or written anywhere
    QString deviceName;
    QString folders; // the folder choice's text (folderchoice.h)
    // A sign-in again (not the first run): the device and folders stay as
    // they are and are not asked for.
    bool signInOnly = false;
};

// Where the helper asks the user and tells what happened: the environment
// for scripts, a small window when there is a display, the terminal
// otherwise. Main thread.
class Front
{
public:
    virtual ~Front() = default;

    // Asks for the answers, showing the ones given (defaults, or the earlier
    // answers) and `problem`, what went wrong with the earlier ones, if
    // anything. False when the user cancelled.
    virtual bool ask(Answers *answers, const QString &problem) = 0;
    // False when asking again cannot give other answers (a script).
    virtual bool canAskAgain() const { return true; }
    // Shows one line of progress.
    virtual void tell(const QString &text) = 0;
    // Shows why the set-up ends without success.
    virtual void failed(const QString &text) { tell(text); }
    // Comes to the front (another start of the program asked for it).
    virtual void raise() {}
};

// The front this run can use: MIVRA_DEV_SIGNIN ("user:password", with
// MIVRA_DEV_DEVICE and MIVRA_DEV_FOLDERS) when set, else the window when
// `window` (a display and a widgets application), else the controlling
// terminal. Null, with `error` set, when there is none or MIVRA_DEV_SIGNIN
// is malformed.
std::unique_ptr<Front> makeFront(bool window, QString *error);

} // namespace DevSetup
