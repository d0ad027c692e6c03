/*
 * Sends GETs to the maintenance host and turns the XML replies into lists. A task's start() hands
 * its path parts to sendMaintenanceGet(), which fills in the user name and sends; parseData() then
 * reads the body through the task's member reader, collects what it knows, and asks
 * documentError() whether the document was whole. On an error the two text lists are dropped,
 * while the file list keeps what reached its store. Nothing here resets the readers, so one task
 * object serves one reply.
 */
#include "mftp/tasks/maintenancetasks.h"

#include <QUrl>

namespace Mftp {

namespace {

constexpr int MaintenanceTimeout = 60;

// UPLOAD_CHECKSUMS is matched against the reply's texts and is also a path part of the re-upload
// request, so a new spelling would change that address too.
const QString UploadChecksumsName = QStringLiteral("UPLOAD_CHECKSUMS");
const QString DeviceCheckName = QStringLiteral("DEVICE_CHECK");

// For every start of an element named exactly `name` whose next token is
// text, calls `take` with the text. Stops at the end or the first error (a
// cut-off body included); the reader tells which.
template<typename Take>
void read_element_texts(QXmlStreamReader &reader,
                        const QByteArray &body,
                        const QString &name,
                        Take take)
{
    reader.addData(body);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != name)
            continue;
        // An empty element gives its end token here, so `take` is not called for it and no empty
        // entry gets into a list.
        if (reader.readNext() == QXmlStreamReader::Characters)
            take(reader.text().toString());
    }
}

// A reply that does not end its document was cut off or is malformed: what
// it listed is not the whole list. The error the task ends with, or none.
Error documentError(const QXmlStreamReader &reader)
{
    if (!reader.hasError())
        return Error();
    return Error(Error::XmlError,
                 QStringLiteral("The maintenance host's reply is not a whole document: %1")
                     .arg(reader.errorString()));
}

} // namespace

QString maintenance_host()
{
    QString host = server_roots().value(QStringLiteral("tasks")).value(QStringLiteral("tasks"));
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    if (!host.startsWith(QLatin1String("https://")) && !host.startsWith(QLatin1String("http://")))
        return QString();
    return host;
}

MaintenanceRequest::MaintenanceRequest(MNetworkAccessManager *manager, QObject *parent)
    : AccountRequest(ServerPath(QString(), QString(), QString()), manager, parent)
{}

Error MaintenanceRequest::sendMaintenanceGet(const QStringList &parts)
{
    const QString host = maintenance_host();
    if (host.isEmpty())
        return setError(Error(Error::UnkownError, QStringLiteral("No maintenance host")));
    setTimeout(MaintenanceTimeout);
    // host and parts are captured by value, so the lambda stays valid if it runs after this
    // function has returned.
    return withUserName([this, host, parts](const QString &user) {
        QByteArray address = host.toLatin1();
        // For the parts "opin", "tasks", "", "getTasks" and a user "a b" this appends
        // "/opin/tasks/a%20b/getTasks". A "/" inside a part becomes "%2F" and stays within its
        // segment.
        for (const QString &part : parts)
            address += '/' + QUrl::toPercentEncoding(part.isEmpty() ? user : part);
        QNetworkRequest request = makeRequest(QString::fromLatin1(address), {}, false);
        request.setRawHeader("Accept", "application/xml");
        return sendAuthorizedGet(request);
    });
}

// Null `data` is replaced by an empty record, so start() can read m_data without a check.
GetBackupConfirmInfoTask::GetBackupConfirmInfoTask(std::shared_ptr<BackupConfirmData> data,
                                                   MNetworkAccessManager *manager,
                                                   const QString &databasePath,
                                                   ConfirmfileStore::Predicate predicate)
    : MaintenanceRequest(manager)
    , m_data(data ? std::move(data) : std::make_shared<BackupConfirmData>())
    , m_current(std::make_shared<ConfirmFile>())
    , m_store(std::make_shared<ConfirmfileStore>(predicate ? std::move(predicate)
                                                           : ConfirmfileStore::Predicate(
                                                               [](qint32 count) {
                                                                   // False at 100 entries, true at 101.
                                                                   return count > MemoryLimit;
                                                               }),
                                                 databasePath))
{
    // A backup folder's whole file list.
    setBodyLimit(TreeReplyBytes);
}

QString GetBackupConfirmInfoTask::describe() const
{
    return QStringLiteral("GetBackupConfirmInfoTask");
}

Error GetBackupConfirmInfoTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return sendMaintenanceGet({QStringLiteral("opin"),
                               QStringLiteral("devicecheck"),
                               QString(),
                               QStringLiteral("getMountPointFileList"),
                               m_data->deviceName,
                               m_data->mountpointName});
}

// m_elements is the stack of open elements, so a text belongs to its last name; the fields gather
// in m_current until the File element ends. Line breaks between the fields fall under "File"
// itself and match none of the three names.
void GetBackupConfirmInfoTask::parseData(const QByteArray &body)
{
    const QString file = QStringLiteral("File");
    m_reader.addData(body);
    while (!m_reader.atEnd() && !m_reader.hasError()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::StartElement:
            m_elements.append(m_reader.name().toString());
            if (m_reader.name() == file) {
                bool ok = false;
                // A missing or non-numeric attribute leaves ok false, and "0" fails the second
                // test: either way the entry counts as not deleted.
                const qint64 deleted =
                    m_reader.attributes().value(QLatin1String("deleted")).toLongLong(&ok);
                if (ok && deleted > 0)
                    m_current->deleted = true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (m_elements.isEmpty())
                break;
            if (m_elements.last() == QLatin1String("size"))
                m_current->size = m_reader.text().toLongLong(); // 0 when not a number
            else if (m_elements.last() == QLatin1String("md5"))
                m_current->checksum = m_reader.text().toString();
            else if (m_elements.last() == QLatin1String("path"))
                m_current->path = m_reader.text().toString();
            break;
        case QXmlStreamReader::EndElement:
            if (!m_elements.isEmpty()) {
                // Tested before the name is popped. The fresh record keeps a field missing from
                // the next File from showing the previous file's value, and the one handed to the
                // store is not written to again here.
                if (m_elements.last() == file) {
                    m_store->add(m_current);
                    m_current = std::make_shared<ConfirmFile>();
                }
                m_elements.removeLast();
            }
            break;
        default:
            break;
        }
    }
    // The store writes only whole batches; the consumer queries the file.
    m_store->flush();
    // Asked after flush(), so that writeFailed() covers the last batch too. A broken document
    // takes precedence over a failed write.
    if (const Error error = documentError(m_reader); error.type() != Error::NoError)
        setError(error);
    else if (m_store->writeFailed())
        setError(Error(Error::DatabaseError,
                       QStringLiteral("The device check's file list could not be stored whole")));
}

GetMaintananceTaskTask::GetMaintananceTaskTask(MNetworkAccessManager *manager)
    : MaintenanceRequest(manager)
{
    // A handful of task names.
    setBodyLimit(RecordReplyBytes);
}

QString GetMaintananceTaskTask::describe() const
{
    return QStringLiteral("GetMaintanceTodoListTask");
}

Error GetMaintananceTaskTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return sendMaintenanceGet(
        {QStringLiteral("opin"), QStringLiteral("tasks"), QString(), QStringLiteral("getTasks")});
}

void GetMaintananceTaskTask::parseData(const QByteArray &body)
{
    // Case is ignored, so "device_check" counts; unknown names are skipped without an error, and a
    // repeated name is listed again.
    read_element_texts(m_reader, body, QStringLiteral("clientTask"), [this](const QString &text) {
        if (text.compare(UploadChecksumsName, Qt::CaseInsensitive) == 0)
            m_tasks.push_back(UploadChecksums);
        else if (text.compare(DeviceCheckName, Qt::CaseInsensitive) == 0)
            m_tasks.push_back(DeviceCheck);
    });
    if (const Error error = documentError(m_reader); error.type() != Error::NoError) {
        // A cut-off list would look like a complete one with fewer tasks.
        m_tasks.clear();
        setError(error);
    }
}

std::vector<QString> GetMaintananceTaskTask::result() const
{
    std::vector<QString> names;
    names.reserve(m_tasks.size());
    // m_tasks holds only the two values parseData() puts in; a third Task value would need its own
    // case here, or it would come out as DEVICE_CHECK.
    for (const qint32 task : m_tasks)
        names.push_back(task == UploadChecksums ? UploadChecksumsName : DeviceCheckName);
    return names;
}

GetReuploadListTask::GetReuploadListTask(MNetworkAccessManager *manager)
    : MaintenanceRequest(manager)
{
    // 100000 checksums of some 50 bytes are about 5 million bytes, so a list of the full permitted
    // length fits into these 8388608.
    setBodyLimit(ReplyBytes);
}

QString GetReuploadListTask::describe() const
{
    return QStringLiteral("GRULT");
}

Error GetReuploadListTask::start()
{
    if (isBusy())
        return setError(Error::AlreadyStarted);
    return sendMaintenanceGet({QStringLiteral("opin"),
                               QStringLiteral("tasks"),
                               QString(),
                               UploadChecksumsName,
                               QStringLiteral("getInfo")});
}

void GetReuploadListTask::parseData(const QByteArray &body)
{
    bool tooMany = false;
    read_element_texts(m_reader,
                       body,
                       QStringLiteral("checksum"),
                       [this, &tooMany](const QString &text) {
                           // With 100000 texts stored, the next one sets tooMany; a list of
                           // exactly 100000 passes. read_element_texts() cannot be stopped from
                           // here, so later texts are read and dropped.
                           tooMany = tooMany || m_checksums.size() >= size_t(MaxChecksums);
                           if (!tooMany)
                               m_checksums.push_back(text);
                       });
    // Decided before documentError(): the return keeps an XML error from replacing this one.
    if (tooMany) {
        m_checksums.clear();
        setError(Error(Error::InvalidRequest,
                       QStringLiteral("The re-upload list holds more than %1 checksums")
                           .arg(MaxChecksums)));
        return;
    }
    if (const Error error = documentError(m_reader); error.type() != Error::NoError) {
        m_checksums.clear();
        setError(error);
    }
}

} // namespace Mftp
