// The form of the file detail dialog, built in code with the object names
// and styles its style sheets refer to.
#include "gui/browse/mwfiledetaildialog.h"
#include "gui/widgets/mlabelbutton.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The selectors match the object names given in buildForm, and the sheet is set on the panel so
// that it reaches the labels inside. Renaming an object there silently drops its style.
const char *const PanelStyle = "#FrameWidget { background-color: #f9f9f9; border-radius:10px; "
                               "padding: 0px; }\n"
                               "#filepathValue { font-size: 12px; color: rgb(81, 81, 81); }\n"
                               "#filenameLabel { font-size: 20px; color: #1A3E7C; "
                               "margin-top: -4px; }\n"
                               "#versionHistoryLabel { color: #1A3E7C; font-weight: bold; "
                               "font-size: 13px; }\n"
                               "#fiveLatestLabel { font-size: 12px; color: #999999; }";

// Has no selector, so it applies directly to the widget it is set on, the picture label.
const char *const PictureStyle = "background-color: white; border-top: 1px solid #808080; "
                                 "border-left: 1px solid #808080; border-right: 1px solid "
                                 "#a8a8a8; border-bottom: 1px solid #a8a8a8;";

// The row buttons of the version table, drawn as links.
const char *const TableStyle = "QPushButton { border: none; background: transparent; "
                               "text-align: left; color: rgb(15, 24, 255); "
                               "text-decoration: underline; }\n"
                               "QPushButton:hover { color: rgb(97, 143, 255); }";

// The parent owns the label. The name is what the style sheets select by.
QLabel *namedLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Enlarges the font for the two labels that show loading dots; the caller's font is left as it
// was.
QFont dotsFont(const QFont &base)
{
    // The form's font family is not installed here; the default stands in.
    QFont font = base;
    font.setPointSize(30);
    return font;
}

} // namespace

// Runs once, at the start of the constructor, and sets the widget members that everything else
// relies on. The order in which widgets are added to panelLayout is their order from top to
// bottom. Most texts are left empty here and filled by the constructor or showFile.
void mwFileDetailDialog::buildForm()
{
    setObjectName(QStringLiteral("mwFileDetailDialog"));
    setWindowTitle(tr("Details"));
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    m_backdrop = new QWidget(this);
    m_backdrop->setObjectName(QStringLiteral("failframe"));
    // Has the background drawn from the style sheet on what is otherwise a plain widget.
    m_backdrop->setAttribute(Qt::WA_StyledBackground);
    // Dims what lies behind the panel: an alpha of 153 out of 255 is 60 % black. The selector
    // keeps the colour from spreading to the child widgets.
    m_backdrop->setStyleSheet(
        QStringLiteral("#failframe { background-color: rgba(0, 0, 0, 153); }"));
    outer->addWidget(m_backdrop);
    auto *backdropLayout = new QVBoxLayout(m_backdrop);
    backdropLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    backdropLayout->setSpacing(1);
    // Comes on top of the widget margins that centrePanel sets on the backdrop. With 200 there,
    // each side has 212 in all, which leaves 576 of a width of 1000 for the panel.
    backdropLayout->setContentsMargins(12, 12, 12, 12);

    auto *panel = new QWidget(m_backdrop);
    panel->setObjectName(QStringLiteral("FrameWidget"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QLatin1String(PanelStyle));
    backdropLayout->addWidget(panel);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setObjectName(QStringLiteral("verticalLayout_5"));
    panelLayout->setSpacing(0);
    // Keeps the style's own left and right margins and replaces only top and bottom.
    const QMargins margins = panelLayout->contentsMargins();
    panelLayout->setContentsMargins(margins.left(), 20, margins.right(), 14);

    m_filenameLabel = namedLabel("filenameLabel", panel);
    m_filenameLabel->setMinimumHeight(30);
    m_filenameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // File names are shown literally; by default a QLabel would render a name that looks like HTML
    // as markup.
    m_filenameLabel->setTextFormat(Qt::PlainText);
    panelLayout->addWidget(m_filenameLabel);
    m_filepathValue = namedLabel("filepathValue", panel);
    m_filepathValue->setTextFormat(Qt::PlainText);
    // Long folder paths run over several lines instead of widening the panel.
    m_filepathValue->setWordWrap(true);
    m_filepathValue->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panelLayout->addWidget(m_filepathValue);

    m_iconLabel = new MLabelButton(panel);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    // Fixed, so that the rows below do not move when pictures of other shapes, or dots, take its
    // place.
    m_iconLabel->setFixedSize(560, 316);
    m_iconLabel->setStyleSheet(QLatin1String(PictureStyle));
    m_iconLabel->setFont(dotsFont(font()));
    m_iconLabel->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(m_iconLabel, 0, Qt::AlignHCenter);

    // A widget rather than a bare layout, so that the constructor can hide the buttons and dots
    // together for files without a picture.
    m_buttonRow = new QWidget(panel);
    m_buttonRow->setObjectName(QStringLiteral("horizontalWidget"));
    m_buttonRow->setFixedHeight(45);
    auto *rowLayout = new QHBoxLayout(m_buttonRow);
    rowLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    rowLayout->setSpacing(0);
    // Of the row's 45 pixels the top 15 are a gap below the picture, which leaves 30 for the
    // buttons. The dots label cancels the same 15 with its negative margin.
    rowLayout->setContentsMargins(0, 15, 0, 0);
    m_prevButton = new QPushButton(m_buttonRow);
    m_prevButton->setObjectName(QStringLiteral("prevButton"));
    rowLayout->addWidget(m_prevButton, 0, Qt::AlignLeft);
    m_loadingLabel = namedLabel("loadingLabel", m_buttonRow);
    m_loadingLabel->setFont(dotsFont(font()));
    m_loadingLabel->setStyleSheet(QStringLiteral("margin-top: -15px"));
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    // Hidden between loads, it still keeps the step buttons apart.
    QSizePolicy policy = m_loadingLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_loadingLabel->setSizePolicy(policy);
    // The stretch gives the label the spare width and so pushes the two buttons to the ends of the
    // row.
    rowLayout->addWidget(m_loadingLabel, 1);
    m_nextButton = new QPushButton(m_buttonRow);
    m_nextButton->setObjectName(QStringLiteral("nextButton"));
    m_nextButton->setLayoutDirection(Qt::RightToLeft);
    rowLayout->addWidget(m_nextButton, 0, Qt::AlignRight);
    panelLayout->addWidget(m_buttonRow);

    auto *headingRow = new QHBoxLayout;
    m_versionHistoryLabel = namedLabel("versionHistoryLabel", panel);
    m_fiveLatestLabel = namedLabel("fiveLatestLabel", panel);
    headingRow->addWidget(m_versionHistoryLabel);
    headingRow->addStretch(1);
    headingRow->addWidget(m_fiveLatestLabel);
    panelLayout->addLayout(headingRow);

    m_loadingRevisionLabel = namedLabel("loadingRevisionLabel", panel);
    m_loadingRevisionLabel->setEnabled(false);
    m_loadingRevisionLabel->setStyleSheet(QStringLiteral("font-size: 19px;"));
    m_loadingRevisionLabel->setAlignment(Qt::AlignCenter);
    m_loadingRevisionLabel->setText(tr("Loading versions..."));
    // This label and the table have the same stretch and share one place: a hidden widget takes no
    // room, and the constructor and modelRefreshed show one and hide the other.
    m_loadingRevisionLabel->hide();
    panelLayout->addWidget(m_loadingRevisionLabel, 1);

    m_tableView = new QTableView(panel);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setFrameShape(QFrame::StyledPanel);
    m_tableView->setFrameShadow(QFrame::Plain);
    m_tableView->setAlternatingRowColors(true);
    // Rows cannot be selected; a version is acted on through the buttons in its row.
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setShowGrid(false);
    m_tableView->horizontalHeader()->setHighlightSections(false);
    // The last column takes the width that the others leave.
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    // Set on the table, so it styles the buttons inside it and not the dialog's own.
    m_tableView->setStyleSheet(QLatin1String(TableStyle));
    panelLayout->addWidget(m_tableView, 1);

    m_closeButton = new QPushButton(panel);
    // The dialog's slots are named after objects such as this one, but the constructor connects
    // them explicitly. Adding connectSlotsByName would connect them a second time and run them
    // twice per click.
    m_closeButton->setObjectName(QStringLiteral("pushButton"));
    panelLayout->addWidget(m_closeButton, 0, Qt::AlignRight);
}
