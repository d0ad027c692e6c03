#pragma once

#include <QObject>

// Polls the service for the account record. Created by the application
// object and moved to the account thread; its slots are invoked queued by
// name. So far it has its slots; the polling comes with the account work.
class AccountManager : public QObject
{
    Q_OBJECT

public:
    explicit AccountManager(QObject *parent = nullptr);

public slots:
    void start();
    void stop();
    void poke();
    void force_poke();
    void check();
};
