#include "errors/exceptionhandler.h"

ExceptionHandler::ExceptionHandler(QObject *parent)
    : QObject(parent)
{}
