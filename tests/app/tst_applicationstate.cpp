#include "app/applicationstate.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using Mivra::AccountInfo;
using Mivra::ApplicationState;

class TestApplicationState : public QObject
{
    Q_OBJECT

private slots:
    void postWhileAnotherThreadDeletes();
};

// Posters hammer the hub while a thread of its own creates and deletes it:
// no post may reach a hub that is being destroyed.
void TestApplicationState::postWhileAnotherThreadDeletes()
{
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> created{false};
        std::atomic<bool> stop{false};
        std::thread owner([&] {
            auto *state = new ApplicationState;
            created = true;
            for (int spin = 0; spin < 2000; ++spin)
                std::this_thread::yield();
            delete state;
            stop = true;
        });
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i) {
            posters.emplace_back([&] {
                AccountInfo info;
                while (!created)
                    std::this_thread::yield();
                while (!stop) {
                    ApplicationState::setAccountInfo(info);
                    ApplicationState::showTrayMessage(Mivra::TrayMessage(QStringLiteral("t"), QStringLiteral("m"), [] {}));
                }
            });
        }
        owner.join();
        for (std::thread &poster : posters)
            poster.join();
    }
}

QTEST_GUILESS_MAIN(TestApplicationState)
#include "tst_applicationstate.moc"
