/*
 * Turns Return in the search field into a background search and passes the outcome on.
 * returnKeyPressed weeds out idle, empty and repeated text, startSearch launches a parser, and
 * either gotSearchResult or the parser's destruction ends the wait. The parser lives on another
 * thread, so its signals arrive queued, through the GUI event loop. m_lastSearch serves both as
 * the text endSearching puts back and as the guard against repeats, so it may be cleared only
 * after endSearching.
 */
#include "gui/browse/searchbutton.h"

#include "download/browse/mwfile.h"
#include "foundation/whitelabel.h"
#include "gui/browse/searchresultparser.h"
#include "gui/guiresources.h"
#include "ui_searchbutton.h"

#include <QDebug>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace {

constexpr int ClearDelayMs = 50;
constexpr int DotIntervalMs = 250;
constexpr int MaxDots = 5;
constexpr int PageSize = 100;
constexpr int FailureBoxWidth = 800;

} // namespace

searchButton::searchButton(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::searchButton>())
    , m_idleText(tr("Search"))
{
    initGuiResources();
    m_ui->setupUi(this);
    m_clearTimer.setSingleShot(true);
    m_clearTimer.setInterval(ClearDelayMs);
    m_animationTimer.setInterval(DotIntervalMs);
    m_ui->searchBox->setFocusPolicy(Qt::ClickFocus);
    m_ui->searchBox->setText(m_idleText);
    m_ui->searchBox->setCursorPosition(0);
    connect(m_ui->searchBox, &focusLineEdit::focussed, this, &searchButton::focused);
    connect(m_ui->searchBox,
            &focusLineEdit::returnKeyPressed,
            this,
            &searchButton::returnKeyPressed);
    connect(&m_clearTimer, &QTimer::timeout, this, &searchButton::clearTimerExpired);
    connect(&m_animationTimer, &QTimer::timeout, this, &searchButton::searchTimerExpiration);
}

searchButton::~searchButton() = default;

void searchButton::resetText()
{
    m_idleText = tr("Search");
    // During a search the box holds the searched text and its dots, so only the stored idle text
    // changes.
    if (!m_searching)
        m_ui->searchBox->setText(m_idleText);
}

void searchButton::returnKeyPressed()
{
    m_ui->searchBox->clearFocus();
    const QString text = m_ui->searchBox->text();
    if (text == m_idleText)
        return;
    m_currentText = text;
    if (text.isEmpty()) {
        m_clearTimer.start();
        return;
    }
    if (m_searching) {
        qDebug() << "Already searching" << m_lastSearch;
        return;
    }
    if (text == m_lastSearch) {
        qDebug() << "Same search....";
        return;
    }
    startSearch(text);
}

void searchButton::startSearch(const QString &text)
{
    m_searching = true;
    m_lastSearch = text;
    // A parser may be destroyed when the next search is already running. If parser 1 goes while
    // search 2 waits, 1 differs from m_searchNumber and the handler leaves search 2 alone.
    const quint64 number = ++m_searchNumber;
    // Made without a parent, because Qt refuses to move an object with a parent to another thread.
    auto *parser = new searchResultParser;
    parser->setFirst(0);
    parser->setMax(PageSize);
    parser->setSearchString(text);
    connect(parser, &searchResultParser::completedSearch, this, &searchButton::gotSearchResult);
    // A cancelled search ends without a result: the box must not wait on.
    // Its result, when there is one, always comes before this.
    connect(parser, &QObject::destroyed, this, [this, number] {
        if (m_searching && number == m_searchNumber) {
            m_searching = false;
            endSearching();
            // Nothing shown: the same text may be asked again.
            m_lastSearch.clear();
        }
    });
    parser->run();
    m_ui->searchBox->setEnabled(false);
    m_animationTimer.start();
}

void searchButton::gotSearchResult(const QList<MWFile *> &files,
                                   bool ok,
                                   const QString &resultMessage)
{
    // Reset first, so that the parser's later destruction is not taken for a cancelled search.
    m_searching = false;
    // With ok the receiver of the signal takes the records; otherwise they are freed here.
    if (ok)
        emit searchResultNeedsPresentation(files, true, m_lastSearch);
    else
        qDeleteAll(files);
    endSearching();
    if (ok)
        return;
    // The box keeps the text, but nothing was shown for it: Return on it
    // asks again (once the service answers) instead of being taken for the
    // search already on the page.
    m_lastSearch.clear();
    // exec() runs a nested event loop, so the search state is settled before the box opens.
    QMessageBox box(QMessageBox::Warning,
                    WhiteLabel::instance()->productName(),
                    tr("Searching error..."));
    box.setInformativeText(resultMessage);
    // The box sizes itself to its texts; a spacer holds its width.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(FailureBoxWidth,
                                      0,
                                      QSizePolicy::Minimum,
                                      QSizePolicy::Expanding),
                      grid->rowCount(),
                      0,
                      1,
                      grid->columnCount());
    box.exec();
}

void searchButton::endSearching()
{
    m_ui->searchBox->setEnabled(true);
    m_animationTimer.stop();
    m_ui->searchBox->setText(m_lastSearch);
    m_dots = 0;
}

void searchButton::searchTimerExpiration()
{
    // For "cats", five ticks build up "cats....." and the sixth restores "cats": one round takes 6
    // x 250 = 1500 ms.
    if (m_dots < MaxDots) {
        m_ui->searchBox->setText(m_ui->searchBox->text() + QLatin1Char('.'));
        ++m_dots;
    } else {
        m_ui->searchBox->setText(m_lastSearch);
        m_dots = 0;
    }
}

void searchButton::focused(bool on)
{
    // A pending timer would otherwise put the idle text into a box that has just got the focus.
    m_clearTimer.stop();
    if (on) {
        if (m_ui->searchBox->text() == m_idleText) {
            m_ui->searchBox->clear();
            m_ui->searchBox->setCursorPosition(0);
        }
    } else if (m_ui->searchBox->text().isEmpty()) {
        m_clearTimer.start();
    }
}

void searchButton::clearTimerExpired()
{
    m_ui->searchBox->setText(m_idleText);
}

void searchButton::abortClearTimer()
{
    m_clearTimer.stop();
}

// setupUi connects this slot by its name. A change of text within the 50 ms delay stops the idle
// text from overwriting it.
void searchButton::on_searchBox_textChanged(const QString &)
{
    m_clearTimer.stop();
}

void searchButton::searchRemoved(const QString &search)
{
    // Removing an older search changes nothing: just the latest one is guarded against repeats.
    if (m_lastSearch == search)
        m_lastSearch.clear();
}
