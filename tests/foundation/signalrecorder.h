/*
 * Listens to signals chosen at run time, with no declared slot for any of them. The constructor
 * connects each signal to an invented method number beyond QObject's own, qt_metacall turns that
 * number back into an index into m_signals, and record writes the call as text. This relies on the
 * class having no Q_OBJECT macro, which would generate its own qt_metacall.
 */
#pragma once

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QVariant>

// Records every signal of one object, in emission order, as
// "name(arg,arg)" texts; a pointer argument equal to the source reads "this".
// Connects directly, the way QSignalSpy does, so one recorder shows the order
// across different signals.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(QObject *source)
        : m_source(source)
    {
        const QMetaObject *meta = source->metaObject();
        const int slotBase = QObject::staticMetaObject.methodCount();
        // Starting past QObject's own methods leaves out destroyed and objectNameChanged.
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // The number uses the list's size before the append, so it matches the place the
            // method is about to take: the third signal gets slotBase + 2 and arrives in
            // qt_metacall as index 2.
            QMetaObject::connect(source,
                                 i,
                                 this,
                                 slotBase + m_signals.size(),
                                 Qt::DirectConnection);
            m_signals.append(method);
        }
    }

    QStringList takeRecords()
    {
        QMutexLocker locker(&m_mutex);
        QStringList records;
        records.swap(m_records);
        return records;
    }

    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        id = QObject::qt_metacall(call, id, args);
        if (id < 0)
            return id;
        if (call == QMetaObject::InvokeMetaMethod) {
            if (id < m_signals.size())
                record(m_signals.at(id), args);
            return -1;
        }
        return id - m_signals.size();
    }

private:
    void record(const QMetaMethod &method, void **args)
    {
        QStringList texts;
        const QList<QByteArray> types = method.parameterTypes();
        for (int i = 0; i < types.size(); ++i) {
            const QByteArray &type = types.at(i);
            if (type.endsWith('*')) {
                // Arguments start at args[1], as args[0] is for the return value. The pointer is
                // only compared, never followed, so null reads "other".
                QObject *object = *reinterpret_cast<QObject **>(args[i + 1]);
                texts << (object == m_source ? QStringLiteral("this") : QStringLiteral("other"));
                continue;
            }
            // A type unknown to the meta-type system cannot be put in a QVariant and reads "?".
            const int id = QMetaType::type(type.constData());
            texts << (id == QMetaType::UnknownType ? QStringLiteral("?")
                                                   : QVariant(id, args[i + 1]).toString());
        }
        QMutexLocker locker(&m_mutex);
        m_records << QString::fromLatin1(method.name()) + QLatin1Char('(')
                         + texts.join(QLatin1Char(',')) + QLatin1Char(')');
    }

    QObject *m_source;
    QList<QMetaMethod> m_signals;
    QMutex m_mutex; // guards m_records: signals may come from any thread
    QStringList m_records;
};
