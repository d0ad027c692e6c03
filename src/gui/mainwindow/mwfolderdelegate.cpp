#include "gui/mainwindow/mwfolderdelegate.h"

#include "foundation/text.h"
#include "gui/models/mountpointmodel.h"
#include "managers/messages/mountpoint.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>
#include <QTextDocument>

#include <cmath>

namespace {

// The span of the state line: grey for a folder that is there, red for one
// that is not.
QString stateSpan(const QString &text, bool red)
{
    return QStringLiteral("<span style=\"color:#%1; font-size: 10px;\">%2</span>")
        .arg(red ? QStringLiteral("ff0000") : QStringLiteral("666666"), text);
}

QString greySpan(const QString &text)
{
    return QStringLiteral("<span style=\"color:#666666; font-size: 11px;\">%1</span>").arg(text);
}

QString redSpan(const QString &text)
{
    return QStringLiteral("<span style=\"color:#ff0000; font-size: 10px;\">%1</span>").arg(text);
}

// Whether the name surely fits its room without measuring it: printable
// Latin-1 characters (one glyph each, of the font itself, unshaped) times the
// font's widest glyph, a pixel more for an emboldened one. Names in other
// scripts may take more glyphs, or wider ones from other fonts, than the
// count says: they are measured.
bool fitsUncut(const QString &name, const QFontMetricsF &metrics, int width)
{
    if (name.size() * (metrics.maxWidth() + 1) > width)
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u > 0xff)
            return false;
    }
    return true;
}

int files(const Mountpoint &folder, int kind)
{
    return folder.counts.count(kind).files;
}

// Whether rich text shows the text as plain text does: no markup, no
// entity, no blank that HTML would fold or drop, nothing unprintable. An
// empty text shows nothing either way.
bool showsAsWritten(const QStringRef &text)
{
    if (text.startsWith(QLatin1Char(' ')))
        return false;
    QChar last;
    for (const QChar c : text) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('&')
            || (c.isSpace() && (c != QLatin1Char(' ') || last == QLatin1Char(' ')))
            || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.isSurrogate())
            return false;
        last = c;
    }
    return true;
}

// A block that is one span as the functions above write it, around text
// that shows as written: its text, colour and size in pixels. False for any
// other block.
bool plainSpan(const QString &html, QString *text, QColor *color, int *pixelSize)
{
    const QLatin1String open("<span style=\"color:#");
    const QLatin1String size("; font-size: ");
    const QLatin1String sizeEnd("px;\">");
    const QLatin1String close("</span>");
    constexpr int HexDigits = 6;
    if (!html.startsWith(open) || !html.endsWith(close)
        || html.size() < open.size() + HexDigits + size.size())
        return false;
    int at = open.size();
    const QStringRef hex = html.midRef(at, HexDigits);
    for (const QChar c : hex) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    at += HexDigits;
    if (html.midRef(at, size.size()) != size)
        return false;
    at += size.size();
    const int sizeEndAt = html.indexOf(sizeEnd, at);
    if (sizeEndAt < 0)
        return false;
    bool ok = false;
    const int pixels = html.midRef(at, sizeEndAt - at).toInt(&ok);
    if (!ok || pixels <= 0 || pixels > 100)
        return false;
    const int textAt = sizeEndAt + sizeEnd.size();
    if (textAt > html.size() - close.size())
        return false;
    const QStringRef shown = html.midRef(textAt, html.size() - close.size() - textAt);
    if (!showsAsWritten(shown))
        return false;
    *text = shown.toString();
    *color = QColor(QRgb(hex.toUInt(nullptr, 16)));
    *pixelSize = pixels;
    return true;
}

} // namespace

mwFolderDelegate::mwFolderDelegate(MountpointModel *model, QObject *parent)
    : QAbstractItemDelegate(parent)
    , m_model(model)
    , m_texts(TextCacheSize)
{}

mwFolderDelegate::~mwFolderDelegate() = default;

void mwFolderDelegate::drawBlock(QPainter *painter, const QPoint &at, const QString &html) const
{
    if (html.isEmpty())
        return;
    // Rows repaint far more often than their texts change: a block laid out
    // once is drawn again from its glyphs, without parsing and laying out
    // its HTML anew (a static text keeps only what it draws, a fraction of a
    // document).
    const Laid *text = m_texts.object(html);
    if (!text || text->base != painter->font())
        text = layOut(painter, html, html);
    drawText(painter, at, *text);
}

void mwFolderDelegate::drawName(QPainter *painter,
                                const QPoint &at,
                                const QString &name,
                                int width) const
{
    // A long name is cut to the room it has, so that it never runs over the
    // percentage beside it. The key holds the room and starts with a control
    // character, which no block's HTML holds.
    const QString key = QChar(1) + QString::number(width) + QLatin1Char(' ') + name;
    const Laid *text = m_texts.object(key);
    if (!text || text->base != painter->font()) {
        QFont bold = painter->font();
        bold.setBold(true);
        const QFontMetricsF metrics(bold);
        const QString shown = fitsUncut(name, metrics, width)
                                  ? name
                                  : metrics.elidedText(name, Qt::ElideRight, width);
        if (showsAsWritten(QStringRef(&shown))) {
            text = layOutPlain(painter, key, shown, bold, Qt::black);
        } else {
            text = layOut(painter,
                          key,
                          QStringLiteral("<span style=\"color:black; font-weight:bold;\">%1</span>")
                              .arg(shown.toHtmlEscaped()));
        }
    }
    drawText(painter, at, *text);
}

const mwFolderDelegate::Laid *mwFolderDelegate::layOut(QPainter *painter,
                                                       const QString &key,
                                                       const QString &html) const
{
    QString shown;
    QColor color;
    int pixelSize = 0;
    if (plainSpan(html, &shown, &color, &pixelSize)) {
        QFont font = painter->font();
        font.setPixelSize(pixelSize);
        return layOutPlain(painter, key, shown, font, color);
    }
    auto *laid = new Laid;
    laid->base = painter->font();
    laid->text.setText(html);
    laid->text.setTextFormat(Qt::RichText);
    // One line, as a document without a width lays it out.
    laid->text.setTextWidth(NoWrapWidth);
    laid->text.prepare(painter->transform(), painter->font());
    m_texts.insert(key, laid);
    return laid;
}

const mwFolderDelegate::Laid *mwFolderDelegate::layOutPlain(QPainter *painter,
                                                            const QString &key,
                                                            const QString &text,
                                                            const QFont &font,
                                                            const QColor &color) const
{
    auto *laid = new Laid;
    laid->base = painter->font();
    laid->plain = true;
    laid->font = font;
    laid->color = color;
    laid->text.setText(text);
    laid->text.setTextFormat(Qt::PlainText);
    laid->text.prepare(painter->transform(), font);
    m_texts.insert(key, laid);
    return laid;
}

void mwFolderDelegate::drawText(QPainter *painter, const QPoint &at, const Laid &laid)
{
    // Placed as a document with its default margin would place it.
    const QPoint place = at + QPoint(DocumentMargin, DocumentMargin);
    if (!laid.plain) {
        painter->drawStaticText(place, laid.text);
        return;
    }
    // Drawn in the font it was laid out in (another would lay it out anew).
    painter->save();
    painter->setFont(laid.font);
    painter->setPen(laid.color);
    painter->drawStaticText(place, laid.text);
    painter->restore();
}

void mwFolderDelegate::drawDocument(QPainter *painter, const QPoint &at, const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, painter->pen().color());
    painter->save();
    painter->translate(at);
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QSize mwFolderDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    const QSize view = m_view ? m_view->size() : QSize(100, 50);
    return QSize(view.width() - 40, 50);
}

QString mwFolderDelegate::emptyHint()
{
    const QString line =
        QStringLiteral("<div align=\"center\" style=\"font-size: 17px;color:#666666;\">%1</div>");
    return QStringLiteral("<div style=\"font-size: 17px;width:300pxcolor:#666666;\">")
           + line.arg(tr("Drag folders into this area"))
           + line.arg(tr("or click \"Add Folder\" below")) + line.arg(tr("to back up your files"))
           + QStringLiteral("</div>");
}

void mwFolderDelegate::paint(QPainter *painter,
                             const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const QRect rect = option.rect;
    const Mountpoint *folder = m_model ? m_model->mountpointAt(index) : nullptr;
    if (!folder) {
        const QPoint at = m_view ? QPoint(m_view->width() / 2 - 150, m_view->height() / 2 - 50)
                                 : QPoint(150, 100);
        drawDocument(painter, rect.topLeft() + at, emptyHint());
        return;
    }
    if (option.state & QStyle::State_Selected)
        painter->fillRect(rect, QColor(QStringLiteral("#e1e1e1")));
    static const QPixmap icon(QStringLiteral(":restore-ui/folder/folder.png"));
    painter->drawPixmap(rect.topLeft() + QPoint(10, 6), icon);
    // Universal time: the schedule line takes only the seconds to the next
    // backup from it, and the local time would read the zone for every row.
    const Blocks blocks = blocksFor(*folder, m_model->lockError(), QDateTime::currentDateTimeUtc());
    const int width = m_view ? m_view->width() : -1;
    const QPoint percentageAt = m_view ? QPoint(width - 100, 5) : QPoint(362, 5);
    // The name shares its line with the percentage alone (the other blocks
    // lie below it): it ends a gap before the percentage, or before the
    // row's end when there is none.
    const int nameEnd = blocks.percentage.isEmpty() ? rect.width() : percentageAt.x();
    drawName(painter,
             rect.topLeft() + NameAt,
             folder->name,
             nameEnd - NameAt.x() - 2 * DocumentMargin - NameGap);
    drawBlock(painter, rect.topLeft() + QPoint(50, 17), blocks.state);
    drawBlock(painter,
              rect.topLeft() + (m_view ? QPoint(width / 2 - 100, 17) : QPoint(100, 17)),
              blocks.progress);
    drawBlock(painter, rect.topLeft() + percentageAt, blocks.percentage);
}

mwFolderDelegate::Blocks mwFolderDelegate::blocksFor(const Mountpoint &folder,
                                                     const Error &lockError,
                                                     const QDateTime &now)
{
    Blocks blocks;
    blocks.state = stateLine(folder);
    // A folder with an exclusion above its root shows the warning alone.
    if (folder.status == Mountpoint::ExcludedAboveRoot)
        return blocks;
    blocks.progress = progressLine(folder, lockError, now);
    switch (folder.status) {
    case Mountpoint::Uploading:
    case Mountpoint::ScheduleWaiting:
    case Mountpoint::AllGood:
    case Mountpoint::ScheduleRunning:
        blocks.percentage = percentage(folder, lockError);
        break;
    default:
        break;
    }
    return blocks;
}

QString mwFolderDelegate::stateLine(const Mountpoint &folder)
{
    const bool red = !folder.present;
    const int scanned = files(folder, MountpointCounts::ScanStatus);
    if (folder.status == Mountpoint::ScheduleWaiting)
        return QString();
    if (folder.status == Mountpoint::ExcludedAboveRoot)
        return stateSpan(tr("Warning: An exclusion is blocking backup of this folder."), true);
    if (!folder.present)
        return stateSpan(tr("Not found"), true);
    if (folder.suspended)
        return stateSpan(tr("Suspended backup"), true);
    if (folder.status == Mountpoint::QueuedForScan && scanned == 0)
        return stateSpan(tr("Preparing to scan..."), red);
    if (scanned > 0 && scanned < files(folder, MountpointCounts::Uploaded))
        return stateSpan(tr("Scanning..."), red);
    if (scanned >= 1)
        return stateSpan(folder.counts.count(MountpointCounts::ScanStatus).describe(), red);
    if (folder.status == Mountpoint::AllGood && scanned == 0)
        return stateSpan(QObject::tr("no files"), red);
    return stateSpan(QString(), red);
}

QString mwFolderDelegate::progressLine(const Mountpoint &folder,
                                       const Error &lockError,
                                       const QDateTime &now)
{
    if (!folder.present || folder.suspended)
        return QString();
    if (lockError.isLocked()) {
        const int type = lockError.type();
        return redSpan(type == Error::WriteBreachLock || type == Error::ReadBrechLock
                           ? tr("Your account is locked due to violation of terms and conditions ")
                           : tr("Your account is locked"));
    }
    const int errors = files(folder, MountpointCounts::FailedUploads);
    const int done = files(folder, MountpointCounts::Uploaded);
    const int total = files(folder, MountpointCounts::ToUpload);
    QString uploaded = tr("Uploaded %1 / %2 files", "", total).arg(done).arg(total);
    // The bytes beside the files tell how far a large file has come.
    const qint64 totalBytes = folder.counts.count(MountpointCounts::ToUpload).bytes;
    if (totalBytes > 0)
        uploaded += QLatin1Char(' ')
                    + tr("( %1 / %2 )")
                          .arg(format_size(folder.counts.count(MountpointCounts::Uploaded).bytes),
                               format_size(totalBytes));
    if (errors > 0 && folder.status != Mountpoint::Paused
        && folder.status != Mountpoint::Stopping) {
        const QString errorText =
            QStringLiteral("<span style=\"color:#ff0000; font-size: 10px;\">%1 "
                           "<span style=\"color:#0000ff; font-size: 9px;\">%2</span></span>")
                .arg(tr("%n errors", "", errors), tr("( rightclick to view )"));
        if (folder.status == Mountpoint::Uploading)
            return greySpan(uploaded) + QStringLiteral(" &nbsp;&nbsp; ") + errorText;
        return errorText;
    }
    switch (folder.status) {
    case Mountpoint::Added:
        return greySpan(tr("Adding..."));
    case Mountpoint::AddingRemotely:
        return greySpan(tr("Creating on server..."));
    case Mountpoint::Created:
    case Mountpoint::AllGood:
        return greySpan(QString());
    case Mountpoint::QueuedForScan:
        return greySpan(tr("Scan queued..."));
    case Mountpoint::Scanning:
        return greySpan(tr("Scanning..."));
    case Mountpoint::Uploading:
        return greySpan(uploaded);
    case Mountpoint::ScheduleWaiting: {
        const QDateTime start = folder.nextSchedule.start;
        return greySpan(tr("Next backup @ %1 :: %2")
                            .arg(format_duration(now.secsTo(start)),
                                 start.toString(QStringLiteral("d MMM h:m"))));
    }
    case Mountpoint::Paused:
        return greySpan(tr("Stopped"));
    case Mountpoint::Stopping:
        return greySpan(tr("Stopping..."));
    case Mountpoint::DeleteQueue:
    case Mountpoint::Deleting:
    case Mountpoint::DeletingRemotely:
        return greySpan(tr("Deleting..."));
    case Mountpoint::ScheduleRunning:
        return greySpan(tr("All is good"));
    default:
        return greySpan(tr("Idle"));
    }
}

QString mwFolderDelegate::percentage(const Mountpoint &folder, const Error &lockError)
{
    if (!folder.present || folder.suspended || lockError.isLocked())
        return QString();
    const double scanned = files(folder, MountpointCounts::ScanStatus);
    const double left =
        files(folder, MountpointCounts::ToUpload) - files(folder, MountpointCounts::Uploaded);
    // With the pass's bytes known, the share of them uploaded (the files
    // stored and the bodies on their way): the bytes beside it and the
    // upload footer tell the same. Otherwise the files of the folder: with
    // nothing scanned this is an infinity or not a number, which shows no
    // figure; below 0 (minus infinity too) there is no block at all.
    const qint64 totalBytes = folder.counts.count(MountpointCounts::ToUpload).bytes;
    const double p = totalBytes > 0
                         ? 100.0 * double(folder.counts.count(MountpointCounts::Uploaded).bytes)
                               / double(totalBytes)
                         : (scanned - left) / scanned * 100.0;
    if (p < 0)
        return QString();
    QString text;
    switch (folder.status) {
    case Mountpoint::Uploading:
        text = std::isfinite(p) ? QString::number(p, 'f', 2) + QStringLiteral(" %") : QString();
        break;
    case Mountpoint::ScheduleWaiting:
        break;
    case Mountpoint::AllGood:
    case Mountpoint::ScheduleRunning:
        text = tr("Up to date");
        break;
    default:
        text = QStringLiteral("Unknown");
        break;
    }
    return QStringLiteral("<span style=\"color:#000000; font-size: 16px;\">%1</span>").arg(text);
}
