/*
 * Turns each Watch::changed signal into one formatted line and one stored copy of the event. The
 * two lists grow and are cleared together, so the same index in texts() and events() means the
 * same event. record() only connects; entries arrive later, as the watch emits.
 */
#pragma once

#include "backup/watcher/event.h"
#include "backup/watcher/watch.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

// Records the events of watches as short texts, "<type> <d|f> <path>" with
// paths relative to a base folder and "<from>><to>" for moves, for example
// "8 f sub/a.txt>sub/b.txt".
class WatchRecorder : public QObject
{
public:
    explicit WatchRecorder(const QString &base)
        : m_base(base)
    {}

    void record(Watch *watch)
    {
        // Recording one watch twice doubles its entries, as each call makes a new connection.
        connect(watch, &Watch::changed, this, [this](const Event &event) {
            m_events.append(event);
            QString text = QStringLiteral("%1 %2 %3")
                               .arg(event.type)
                               .arg(event.isDir ? QLatin1Char('d') : QLatin1Char('f'))
                               .arg(relative(event.path));
            if (event.type == Event::Moved)
                text += QLatin1Char('>') + relative(event.secondPath);
            m_texts.append(text);
        });
    }

    const QStringList &texts() const { return m_texts; }
    const QVector<Event> &events() const { return m_events; }
    int count(const QString &text) const { return m_texts.count(text); }
    void clear()
    {
        m_texts.clear();
        m_events.clear();
    }

    // Whether `expected` appears in this order (other events between).
    bool containsInOrder(const QStringList &expected) const
    {
        // Greedy match: expected {A, B} against A, X, B moves next 0 to 1, 1, 2 and succeeds. An
        // empty list matches at once.
        int next = 0;
        for (const QString &text : m_texts) {
            if (next < expected.size() && text == expected.at(next))
                ++next;
        }
        return next == expected.size();
    }

private:
    QString relative(const QString &path) const
    {
        if (path == m_base)
            return QStringLiteral(".");
        // The added slash keeps a sibling whole: with base "/t/a", "/t/ab/x" is not shortened.
        if (path.startsWith(m_base + QLatin1Char('/')))
            return path.mid(m_base.size() + 1);
        return path;
    }

    QString m_base;
    QStringList m_texts;
    QVector<Event> m_events;
};
