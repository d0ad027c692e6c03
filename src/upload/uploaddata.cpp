#include "upload/uploaddata.h"

#include "foundation/filesystem.h"

#include <QDateTime>
#include <QDebug>

#include <atomic>

namespace mupl {

namespace {

std::atomic<upload_id_t> lastRequestId{0};

// The value a missing file's times take.
constexpr qint64 InvalidTime = 4294967295LL;

QString withoutTrailingSlashes(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

std::pair<QString, bool> root::map(const QString &path) const
{
    const QString nfcPath = path.normalized(QString::NormalizationForm_C);
    const QString nfcRoot = local.normalized(QString::NormalizationForm_C);
    if (nfcPath == nfcRoot)
        return {remote, true};
    // Cut at a "/" boundary only: /database is not below /data.
    if (!is_path_inside(nfcRoot, nfcPath))
        return {QString(), false};
    return {remote + nfcPath.mid(nfcRoot.size()), true};
}

std::shared_ptr<root> make_root(QString local, QString remote)
{
    auto made = std::make_shared<root>();
    made->local = withoutTrailingSlashes(std::move(local));
    made->remote = withoutTrailingSlashes(std::move(remote));
    return made;
}

std::shared_ptr<uploaddata> uploaddata::with_meta(const QMap<QString, QVariant> &values)
{
    meta = values;
    return shared_from_this();
}

std::shared_ptr<uploaddata> uploaddata::with_tag(tag_t value)
{
    tag = value;
    return shared_from_this();
}

bool uploaddata::unchanged(const QFileInfo &info) const
{
    const qint64 currentModified = static_cast<quint32>(info.lastModified().toSecsSinceEpoch());
    if (currentModified != modified) {
        qWarning().noquote() << QStringLiteral("modified time changed from %1 to %2 for %3")
                                    .arg(modified)
                                    .arg(currentModified)
                                    .arg(local);
        return false;
    }
    if (info.size() != size) {
        qWarning().noquote() << QStringLiteral("size changed from %1 to %2 for %3")
                                    .arg(size)
                                    .arg(info.size())
                                    .arg(local);
        return false;
    }
    return true;
}

bool uploaddata::unchanged() const
{
    QFileInfo info(local);
    if (!info.exists())
        info = QFileInfo(local.normalized(QString::NormalizationForm_D));
    return unchanged(info);
}

std::shared_ptr<uploaddata> make_uploaddata(const std::shared_ptr<root> &base, const QString &path)
{
    QFileInfo info(path.normalized(QString::NormalizationForm_C));
    if (!info.exists())
        info = QFileInfo(path.normalized(QString::NormalizationForm_D));

    auto data = std::make_shared<uploaddata>();
    data->local = info.absoluteFilePath();
    if (base)
        data->remote = base->map(data->local).first.normalized(QString::NormalizationForm_C);
    if (info.exists()) {
        data->size = info.size();
        data->modified = static_cast<quint32>(info.lastModified().toSecsSinceEpoch());
        const qint64 created = file_creation_time(data->local);
        data->created = created >= 0 ? created : data->modified;
    } else {
        data->size = 0;
        data->modified = InvalidTime;
        data->created = InvalidTime;
    }
    return data;
}

uploadrequest::uploadrequest(std::shared_ptr<uploaddata> uploadData)
    : data(std::move(uploadData))
    , id(++lastRequestId)
{}

handled_error::handled_error(std::shared_ptr<uploadrequest> req)
    : ok(true)
    , request(std::move(req))
{}

handled_error::handled_error(std::shared_ptr<uploadrequest> req, const Error &err)
    : error(err)
    , ok(false)
    , request(std::move(req))
{}

} // namespace mupl
