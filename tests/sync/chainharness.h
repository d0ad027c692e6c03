#pragma once

// The local event chain driven as the file-system event adapter drives it,
// on a clock the test sets: events go in through offer, each tick offers
// again what the chain put back, then flushes.
#include "sync/events/eventfilter.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct ChainHarness
{
    ChainHarness()
    {
        chain.setClock([this] { return clock; });
    }
    ChainHarness(const ChainHarness &) = delete;
    ChainHarness &operator=(const ChainHarness &) = delete;

    // Offered to the chain (reported at reportedMs, now when negative);
    // what it lets pass is ready at once.
    void offer(const std::shared_ptr<Event> &event, qint64 reportedMs = -1)
    {
        if (!chain.filter(event, reportedMs))
            ready.push_back(event);
    }

    // One tick at the given time: what was put back is offered again, then
    // the filters release what is due.
    void tick(qint64 atMs)
    {
        clock = atMs;
        std::vector<std::shared_ptr<Event>> offered;
        offered.swap(reinjected);
        for (const std::shared_ptr<Event> &event : offered)
            offer(event);
        chain.flush();
    }

    // "A path", "U path", "D path", "M from>to" for each ready event.
    QStringList readyTexts() const
    {
        QStringList texts;
        for (const std::shared_ptr<Event> &event : ready)
            texts.append(text(*event));
        return texts;
    }

    static QString text(const Event &event)
    {
        const char kind = event.type == Event::Added     ? 'A'
                          : event.type == Event::Updated ? 'U'
                          : event.type == Event::Deleted ? 'D'
                          : event.type == Event::Moved   ? 'M'
                                                         : '?';
        QString line = QString(QLatin1Char(kind)) + QLatin1Char(' ') + event.path;
        if (event.type == Event::Moved)
            line += QLatin1Char('>') + event.secondPath;
        return line;
    }

    // The event of a text as readyTexts writes it, new (passes 0).
    static std::shared_ptr<Event> parse(const QString &text, bool isDir = false)
    {
        const QChar kind = text.at(0);
        const int type = kind == QLatin1Char('A')   ? Event::Added
                         : kind == QLatin1Char('U') ? Event::Updated
                         : kind == QLatin1Char('D') ? Event::Deleted
                                                    : Event::Moved;
        const QStringList paths = text.mid(2).split(QLatin1Char('>'));
        return make_event(type, paths.value(0), isDir, paths.value(1));
    }

    qint64 clock = 0;
    std::vector<std::shared_ptr<Event>> ready;
    std::vector<std::shared_ptr<Event>> reinjected;
    MSync::EventFilter chain{[this](std::shared_ptr<Event> event) { ready.push_back(event); },
                             [this](std::shared_ptr<Event> event) {
                                 reinjected.push_back(event);
                             }};
};
