// The start's questions as the program asks them: the update-offer window
// and two message boxes.
#include "app/mivraworld.h"
#include "app/updatereadydialog.h"
#include "foundation/whitelabel.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace {

const char *const appIcon = ":/images/appicons/images/appicons/app-icon-80.png";

// Holds no state. The update offer returns at once and answers later through its callback; the two
// message boxes block in exec() until the user closes them.
struct DialogStartPrompts : StartPrompts
{
    void offerUpdate(const ClientVersion &version, std::function<void(bool)> answer) override
    {
        auto *dialog = new UpdateReadyDialog(version,
                                             WhiteLabel::instance()->productName(),
                                             std::move(answer));
        // Set before show(): a change of modality has no effect on a window that is already
        // visible.
        dialog->setWindowModality(Qt::WindowModal);
        dialog->show();
    }

    void setupFailed(const QString &title, const QString &errorText) override
    {
        // No standard button is set, so QMessageBox adds an OK button itself.
        QMessageBox box(QMessageBox::NoIcon, QString(), title);
        box.setIconPixmap(QPixmap(QLatin1String(appIcon)));
        box.setInformativeText(errorText);
        box.exec();
    }

    bool customerGroupMismatch(const QString &text, const QString &informativeText) override
    {
        QMessageBox box(QMessageBox::NoIcon, QString(), text);
        box.setIconPixmap(QPixmap(QLatin1String(appIcon)));
        box.setInformativeText(informativeText);
        box.setStandardButtons(QMessageBox::Close | QMessageBox::Ok);
        // Enter picks Close, so the reset takes a deliberate choice. Escape and the window's close
        // button count as Close too, the one button with the reject role, and give false.
        box.setDefaultButton(QMessageBox::Close);
        // button() finds a button only after setStandardButtons() has added it. A new label leaves
        // its id alone, so the comparison with Ok below still holds.
        box.button(QMessageBox::Close)
            ->setText(QCoreApplication::translate("MivraWorld",
                                                  "Close application and download correct app"));
        box.button(QMessageBox::Ok)
            ->setText(QCoreApplication::translate("MivraWorld",
                                                  "Reset %1 and log in with a different user")
                          .arg(WhiteLabel::instance()->productName()));
        return box.exec() == QMessageBox::Ok;
    }
};

} // namespace

std::shared_ptr<StartPrompts> dialog_start_prompts()
{
    return std::make_shared<DialogStartPrompts>();
}
