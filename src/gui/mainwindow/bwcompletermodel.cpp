/*
 * Keeps one rate, m_rate in bytes per second, and turns it into entry text and back. updateUnits
 * derives the unit names and the validator pattern from m_useBits; setRate writes a rate in those
 * units and has trimNumber tidy the text, while parseRate reads the text and stores the result. A
 * switch of the unit system rebuilds the units first and then writes m_rate again, so the entry
 * shows the same rate in the new unit. Text changes in the entry reach the completer through
 * rowsChanged.
 */
#include "gui/mainwindow/bwcompletermodel.h"

#include "foundation/settings/mwsettings.h"

#include <QLineEdit>

bwcompletermodel::bwcompletermodel()
    : m_useBits(MWSettings::instance()->useBytes())
{
    connect(MWSettings::instance(),
            &MWSettings::settingsChanged,
            this,
            &bwcompletermodel::settingsChanged);
    updateUnits(QStringLiteral("s"));
}

void bwcompletermodel::setLineEdit(QLineEdit *lineEdit)
{
    // Otherwise a replaced entry would go on refreshing the rows.
    if (m_lineEdit)
        disconnect(m_lineEdit, nullptr, this, nullptr);
    m_lineEdit = lineEdit;
    if (lineEdit)
        connect(lineEdit, &QLineEdit::textChanged, this, &bwcompletermodel::rowsChanged);
    rowsChanged();
}

void bwcompletermodel::rowsChanged()
{
    emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole});
}

void bwcompletermodel::settingsChanged(MWSettings *settings)
{
    const bool useBits = settings->useBytes();
    // Nothing is rewritten unless the unit system changes, so a half-typed entry is left alone by
    // other notifications.
    if (useBits == m_useBits)
        return;
    m_useBits = useBits;
    updateUnits(QStringLiteral("s"));
    if (m_lineEdit && !m_lineEdit->text().isEmpty())
        setRate(m_rate);
}

int bwcompletermodel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant bwcompletermodel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || index.column() != 0 || !m_lineEdit || index.row() < 0
        || index.row() >= m_units.size())
        return QVariant();
    // Only the part before the first space counts: "12 KB/s" gives 12, offered as "12 MB/s" and
    // "12 KB/s".
    const QString number = m_lineEdit->text().split(QLatin1Char(' ')).value(0);
    return QStringLiteral("%1 %2").arg(number, m_units.at(index.row()));
}

void bwcompletermodel::updateUnits(const QString &timeUnit)
{
    const QStringList patterns =
        m_useBits ? QStringList{QStringLiteral("Mbit/%1"), QStringLiteral("Kbit/%1")}
                  : QStringList{QStringLiteral("MB/%1"), QStringLiteral("KB/%1")};
    m_units = QStringList{patterns.at(0).arg(timeUnit), patterns.at(1).arg(timeUnit)};
    // One decimal separator, "." or ",": nothing else may split the number.
    m_regexp = QStringLiteral("[0-9]{1,3}[.,]?([0-9]{0,2})?(\\s")
               + unitAlternation(m_units.at(0), m_units.at(1)) + QStringLiteral(")?");
    m_timeUnit = timeUnit;
    rowsChanged();
    emit regexpChanged(m_regexp);
}

// Each character opens an optional group nested in the previous one: "MB" gives (M(B)?)?.
// Characters go in unescaped, so text must hold no regular expression metacharacters.
QString bwcompletermodel::prefixPattern(const QString &text)
{
    QString pattern;
    for (const QChar c : text)
        pattern += QLatin1Char('(') + c;
    for (int i = 0; i < text.size(); ++i)
        pattern += QStringLiteral(")?");
    return pattern;
}

QString bwcompletermodel::unitAlternation(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return QStringLiteral("ERROR");
    if (a == b)
        return prefixPattern(a);
    int shared = 0;
    // Stops inside the texts, as they have equal length and differ somewhere. For "ab" and "ac"
    // shared is 1 and the pattern becomes (a((b)?|(c)?)?)?.
    while (a.at(shared) == b.at(shared))
        ++shared;
    QString pattern;
    for (int i = 0; i < shared; ++i)
        pattern += QLatin1Char('(') + a.at(i);
    pattern += QLatin1Char('(') + prefixPattern(a.mid(shared)) + QLatin1Char('|')
               + prefixPattern(b.mid(shared)) + QStringLiteral(")?");
    for (int i = 0; i < shared; ++i)
        pattern += QStringLiteral(")?");
    return pattern;
}

void bwcompletermodel::setRate(qint64 bytesPerSecond)
{
    m_rate = bytesPerSecond;
    if (!m_lineEdit)
        return;
    const double mega = static_cast<double>(bytesPerSecond) / 1024 / 1024;
    const double megabits = static_cast<double>(bytesPerSecond) * 8 / 1024 / 1024;
    const double value = m_useBits ? megabits : mega;
    const QString kilo = m_useBits ? QStringLiteral("%1 Kbit/%2") : QStringLiteral("%1 KB/%2");
    const QString megaUnit = m_useBits ? QStringLiteral("%1 Mbit/%2") : QStringLiteral("%1 MB/%2");
    // In byte units 524288 is 0.5 mega, so it is written as "512.00 KB/s" and trimmed to "512
    // KB/s"; in bit units it is 4 mega and ends as "4 Mbit/s".
    m_lineEdit->setText(value < 1 ? kilo.arg(value * 1024, 0, 'f', 2).arg(m_timeUnit)
                                  : megaUnit.arg(value, 0, 'f', 2).arg(m_timeUnit));
    trimNumber();
}

void bwcompletermodel::trimNumber()
{
    if (!m_lineEdit)
        return;
    QStringList parts = m_lineEdit->text().split(QLatin1Char(' '));
    QString number = parts.at(0);
    if (!m_lineEdit->text().contains(QLatin1Char('K'))) {
        // The point is required, so 100 keeps its zeros, while 1.50 becomes 1.5 and 2.00 becomes
        // "2.", whose point goes next.
        while (number.contains(QLatin1Char('.')) && number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    } else {
        const double least = MinimumKilo * (m_useBits ? 8 : 1);
        number = QString::number(qMax(number.toDouble(), least), 'f', 0);
    }
    parts[0] = number;
    m_lineEdit->setText(parts.join(QLatin1Char(' ')));
}

qint64 bwcompletermodel::parseRate(bool *ok)
{
    if (ok)
        *ok = true;
    const QStringList parts =
        m_lineEdit ? m_lineEdit->text().split(QLatin1Char(' ')) : QStringList();
    if (parts.size() < 2)
        return 0; // no unit: unlimited
    QString number = parts.at(0);
    // toFloat reads the C locale, where only a point separates decimals.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool converted = false;
    double value = number.toFloat(&converted);
    if (!converted) {
        // A typo must not lift the limit: the rate stays as it was.
        if (ok)
            *ok = false;
        return m_rate;
    }
    if (m_useBits)
        value *= 0.125;
    if (parts.at(1).startsWith(QLatin1Char('M')))
        value *= 1024;
    // value counts K bytes by now: "4 Mbit/s" went from 4 to 0.5 to 512, and gives 524288.
    m_rate = static_cast<qint64>(value * 1024);
    return m_rate;
}
