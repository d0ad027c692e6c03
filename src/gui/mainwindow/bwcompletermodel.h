#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

class MWSettings;
class QLineEdit;

// The unit system of the bandwidth entry and every conversion between its
// text and bytes per second; also the completer's model, offering the typed
// number in the two units of the system. Follows the setting "useBytes":
// true selects bit units (Kbit/s, Mbit/s), false byte units (KB/s, MB/s);
// 1 K is 1024. GUI thread; owned by its BandwidthLineEdit.
class bwcompletermodel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int MinimumKilo = 8;

    bwcompletermodel();

    // The rows offer the line edit's number: they change with its text.
    void setLineEdit(QLineEdit *lineEdit);
    bool useBits() const { return m_useBits; }
    qint64 rate() const { return m_rate; }
    QStringList units() const { return m_units; }
    QString regexp() const { return m_regexp; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The units and the validator pattern for that time unit ("s").
    void updateUnits(const QString &timeUnit);
    // Shows a rate in the line edit, in the unit that suits it.
    void setRate(qint64 bytesPerSecond);
    // Drops the trailing zeros of a mega value; raises a kilo value to the
    // least rate (8 KB/s, 64 Kbit/s).
    void trimNumber();
    // The line edit's rate in bytes per second: 0 (unlimited) for a number
    // without a unit; ok false, and the rate kept, for a number that does
    // not convert (an empty one too).
    qint64 parseRate(bool *ok = nullptr);

    // Matches every prefix of text, the empty one included.
    static QString prefixPattern(const QString &text);
    // Matches every prefix of a or of b; "ERROR" for texts of different
    // lengths.
    static QString unitAlternation(const QString &a, const QString &b);

public slots:
    void settingsChanged(MWSettings *settings);

signals:
    void regexpChanged(const QString &regexp);

private:
    // The rows' texts changed (the number or the units); a completer drops
    // the matches it kept for the old texts.
    void rowsChanged();

    bool m_useBits;
    qint64 m_rate = 0;
    QString m_timeUnit;
    QStringList m_units;
    QString m_regexp;
    QPointer<QLineEdit> m_lineEdit;
};
