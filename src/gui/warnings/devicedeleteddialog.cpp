/*
 * Builds a message box on the stack, runs it in a nested event loop with exec() and returns
 * whether Reset closed it.
 */
#include "gui/warnings/devicedeleteddialog.h"

#include "foundation/whitelabel.h"
#include "gui/guiresources.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace {

#if defined(MIVRA_DEV_EDITION) && MIVRA_DEV_EDITION
// A development build driven by a test answers with the button this names
// ("Reset" or "Close") as soon as the dialog shows.
void answerFromTheEnvironment(QMessageBox &box)
{
    const QString answer = qEnvironmentVariable("MIVRA_DEV_DEVICE_DELETED_ANSWER");
    if (answer.isEmpty())
        return;
    // The timer is queued before exec() and fires once its event loop runs, when the box can take
    // a click. The box is also the timer's context, so the reference cannot be used after the box
    // is gone. Buttons are matched by their visible, translated text; without a match the dialog
    // waits for the user.
    QTimer::singleShot(0, &box, [&box, answer] {
        for (QAbstractButton *button : box.buttons()) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
    });
}
#else
void answerFromTheEnvironment(QMessageBox &) {}
#endif

} // namespace

bool run_device_deleted_dialog()
{
    initGuiResources();
    QMessageBox box(QMessageBox::NoIcon,
                    QString(),
                    QCoreApplication::translate("errorstation", "%1 application error")
                        .arg(WhiteLabel::instance()->productName()));
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/appicons/images/appicons/app-icon-80.png")));
    box.setInformativeText(QCoreApplication::translate(
        "errorstation",
        "The device has been deleted. \n\nIn order to continue operation the application "
        "configuration needs to be reset"));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *reset = box.addButton(QCoreApplication::translate("errorstation", "Reset"),
                                       QMessageBox::AcceptRole);
    QPushButton *close = box.addButton(QCoreApplication::translate("errorstation", "Close"),
                                       QMessageBox::RejectRole);
    box.setDefaultButton(reset);
    box.setEscapeButton(close);
    answerFromTheEnvironment(box);
    box.exec();
    // Compared by pointer, so the translation of the label plays no part. Escape counts as a click
    // on the escape button and gives false.
    return box.clickedButton() == reset;
}
