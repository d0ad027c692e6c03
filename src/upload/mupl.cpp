#include "upload/mupl.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVector>

namespace mupl {

namespace {

struct Engine
{
    QMutex mutex; // guards every field below
    QString allocateUrl;
    config configuration;
    QVector<std::shared_ptr<error_handler>> handlers;
};

Engine &engine()
{
    static Engine instance;
    return instance;
}

} // namespace

void initialize(const QString &allocateUrl)
{
    QMutexLocker lock(&engine().mutex);
    engine().allocateUrl = allocateUrl;
}

void update_config(const config &configuration)
{
    QMutexLocker lock(&engine().mutex);
    engine().configuration = configuration;
}

void register_error_handler(std::shared_ptr<error_handler> handler)
{
    QMutexLocker lock(&engine().mutex);
    engine().handlers.append(std::move(handler));
}

void shutdown() {}

} // namespace mupl
