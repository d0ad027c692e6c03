// The set-up wizard as the login tests play it: started by the login with the
// link's port, it connects to 127.0.0.1, plays the JSON script named by
// FAKE_WIZARD_SCRIPT and appends every frame it receives to the file named by
// FAKE_WIZARD_RECORD, one JSON line {"type": n, "payload": text} each.
//
// Script steps (an array of objects), in order:
//   {"send": type, "payload": object, "chunks": [sizes]}  one frame, written
//        in pieces of the given sizes (the rest in one piece), flushed apart
//   {"raw": base64}                    bytes as they are
//   {"await": type}                    waits (10 s at most) for a frame
//   {"stderr": text} / {"stdout": text} one line on that stream
//   {"sleep": ms}
//   {"waitfile": path}                 waits (10 s at most) until the file
//        exists: the test says when to go on
//   {"pidfile": path}                  writes this process's id there
//   {"child": [steps]}                 runs this program again with the
//        steps (its record: the record file + ".child") and waits for it
//   {"exit": code} / {"crash": true}   ends the program
// Without an end step it waits to be killed (30 s at most).
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray frame(qint64 type, const QByteArray &payload)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << qint64(payload.size()) << type;
    return out + payload;
}

class Player
{
public:
    Player(QTcpSocket &socket, QString record)
        : m_socket(socket)
        , m_record(std::move(record))
    {}

    void readFrames(int waitMs)
    {
        if (m_socket.waitForReadyRead(waitMs))
            m_buffer += m_socket.readAll();
        while (m_buffer.size() >= 16) {
            QDataStream stream(m_buffer);
            stream.setByteOrder(QDataStream::BigEndian);
            qint64 size = 0;
            qint64 type = 0;
            stream >> size >> type;
            if (size < 0 || m_buffer.size() < 16 + size)
                break;
            const QByteArray payload = m_buffer.mid(16, static_cast<int>(size));
            m_buffer.remove(0, 16 + static_cast<int>(size));
            m_received << int(type);
            QFile file(m_record);
            if (file.open(QIODevice::Append)) {
                QJsonObject line{{QStringLiteral("type"), int(type)},
                                 {QStringLiteral("payload"), QString::fromUtf8(payload)}};
                file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            }
        }
    }

    bool await(int type)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_received.contains(type) && timer.elapsed() < 10000
               && m_socket.state() == QAbstractSocket::ConnectedState)
            readFrames(50);
        if (!m_received.contains(type))
            readFrames(0);
        return m_received.removeOne(type);
    }

    void write(const QByteArray &bytes, const QJsonArray &chunks)
    {
        int from = 0;
        for (const QJsonValue &size : chunks) {
            m_socket.write(bytes.mid(from, size.toInt()));
            m_socket.waitForBytesWritten(1000);
            m_socket.flush();
            QThread::msleep(20);
            from += size.toInt();
        }
        m_socket.write(bytes.mid(from));
        m_socket.waitForBytesWritten(1000);
    }

private:
    QTcpSocket &m_socket;
    QString m_record;
    QByteArray m_buffer;
    QList<int> m_received;
};

int play(const QJsonArray &steps, quint16 port, const QString &record)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return 3;
    Player player(socket, record);
    for (const QJsonValue &value : steps) {
        const QJsonObject step = value.toObject();
        if (step.contains(QStringLiteral("send"))) {
            const QByteArray payload =
                QJsonDocument(step.value(QStringLiteral("payload")).toObject()).toJson();
            player.write(frame(step.value(QStringLiteral("send")).toInt(), payload),
                         step.value(QStringLiteral("chunks")).toArray());
        } else if (step.contains(QStringLiteral("raw"))) {
            player.write(QByteArray::fromBase64(
                             step.value(QStringLiteral("raw")).toString().toLatin1()),
                         {});
        } else if (step.contains(QStringLiteral("await"))) {
            if (!player.await(step.value(QStringLiteral("await")).toInt()))
                return 4;
        } else if (step.contains(QStringLiteral("stderr"))) {
            std::fprintf(stderr,
                         "%s\n",
                         qPrintable(step.value(QStringLiteral("stderr")).toString()));
            std::fflush(stderr);
        } else if (step.contains(QStringLiteral("stdout"))) {
            std::fprintf(stdout,
                         "%s\n",
                         qPrintable(step.value(QStringLiteral("stdout")).toString()));
            std::fflush(stdout);
        } else if (step.contains(QStringLiteral("sleep"))) {
            player.readFrames(step.value(QStringLiteral("sleep")).toInt());
        } else if (step.contains(QStringLiteral("waitfile"))) {
            const QString gate = step.value(QStringLiteral("waitfile")).toString();
            QElapsedTimer timer;
            timer.start();
            while (!QFile::exists(gate) && timer.elapsed() < 10000)
                player.readFrames(20);
        } else if (step.contains(QStringLiteral("pidfile"))) {
            QFile file(step.value(QStringLiteral("pidfile")).toString());
            if (!file.open(QIODevice::WriteOnly))
                return 5;
            file.write(QByteArray::number(QCoreApplication::applicationPid()));
        } else if (step.contains(QStringLiteral("child"))) {
            QTemporaryFile script;
            if (!script.open())
                return 5;
            script.write(QJsonDocument(step.value(QStringLiteral("child")).toArray()).toJson());
            script.flush();
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("FAKE_WIZARD_SCRIPT"), script.fileName());
            env.insert(QStringLiteral("FAKE_WIZARD_RECORD"), record + QStringLiteral(".child"));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {QString::number(port)});
            child.waitForFinished(15000);
        } else if (step.contains(QStringLiteral("exit"))) {
            socket.waitForBytesWritten(1000);
            return step.value(QStringLiteral("exit")).toInt();
        } else if (step.contains(QStringLiteral("crash"))) {
            socket.waitForBytesWritten(1000);
            std::abort();
        }
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000)
        player.readFrames(100);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile script(qEnvironmentVariable("FAKE_WIZARD_SCRIPT"));
    if (!script.open(QIODevice::ReadOnly))
        return 2;
    const QJsonArray steps = QJsonDocument::fromJson(script.readAll()).array();
    return play(steps,
                static_cast<quint16>(QByteArray(argv[1]).toUInt()),
                qEnvironmentVariable("FAKE_WIZARD_RECORD"));
}
