#include "auth/accountmanager.h"

AccountManager::AccountManager(QObject *parent)
    : QObject(parent)
{}

void AccountManager::start() {}

void AccountManager::stop() {}

void AccountManager::poke() {}

void AccountManager::force_poke() {}

void AccountManager::check() {}
