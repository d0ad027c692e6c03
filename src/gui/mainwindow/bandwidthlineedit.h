#pragma once

#include <QLineEdit>
#include <QWidget>

class QCompleter;
class QPushButton;
class QRegExpValidator;
class bwcompletermodel;

// A line edit that tells when it lost the focus within its window, after its
// own handling; a popup (the completer's) or another window taking the focus
// does not count.
class mwLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit mwLineEdit(QWidget *parent = nullptr);

signals:
    void lostFocus();

protected:
    void focusOutEvent(QFocusEvent *event) override;
};

// The rate-limit field of the settings page: shows the limit as a link-like
// text ("Unlimited" or a rate such as 2.00 MB/s); a click turns it into a
// small field with a validator and a completer offering the typed number in
// the two units of the unit system. Return takes the typed rate over and
// emits setBytes; losing the focus leaves the rate as it was. Its parts are
// found by object name: "pushButton" (the text face) and
// "inputNewRateLineEdit". GUI thread.
class BandwidthLineEdit : public QWidget
{
    Q_OBJECT

public:
    explicit BandwidthLineEdit(QWidget *parent = nullptr);
    ~BandwidthLineEdit() override;

    // Shows that rate (bytes per second; 0 or less: unlimited), no signal.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate; }

    bwcompletermodel *completerModel() const { return m_model; }
    QCompleter *completer() const { return m_completer; }
    QRegExpValidator *validator() const { return m_validator; }

signals:
    void setBytes(qint64 bytes);

public slots:
    void toggleEdit(bool on);
    void on_pushButton_clicked();
    void lostFocus();
    void on_inputNewRateLineEdit_returnPressed();
    void regexpChanged(const QString &regexp);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildForm();
    void showRate();

    QPushButton *m_button = nullptr;
    mwLineEdit *m_lineEdit = nullptr;
    QCompleter *m_completer = nullptr;
    QRegExpValidator *m_validator = nullptr;
    bwcompletermodel *m_model = nullptr;
    qint64 m_rate = 0;
};
