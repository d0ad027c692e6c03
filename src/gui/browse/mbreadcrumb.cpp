/*
 * Shows one step of a path as a label, either plain text or a link in the edition's accent colour.
 * rebuild chooses the form and resets the style, while setLabel and setCurrent replace the text
 * directly; a click on the link comes out as linkClicked.
 */
#include "gui/browse/mbreadcrumb.h"

#include "foundation/whitelabel.h"

const QString MBreadCrumb::PlainSheet = QStringLiteral("padding:0px;");
const QString MBreadCrumb::HighlightedSheet = QStringLiteral("font-weight:bold;padding:0px;");

MBreadCrumb::MBreadCrumb(bool isFirst, const QString &text, QWidget *parent)
    : QLabel(parent)
    , m_isFirst(isFirst)
    , m_text(text)
{
    setMargin(0);
    setIndent(0);
    connect(this, &QLabel::linkActivated, this, &MBreadCrumb::linkActivatedSlot);
    rebuild(false);
}

void MBreadCrumb::rebuild(bool asLink)
{
    m_asLink = asLink;
    if (asLink) {
        // A blank after the "/", as the plain crumbs have: "a / b / c", not
        // "a /b / c".
        const QString link = m_isFirst ? QStringLiteral("<a href=\"#\" style=\"color:%2;\">%1</a> ")
                                       : QStringLiteral("<span style=\"color:black\">/ </span><a "
                                                        "href=\"#\" style=\"color:%2;\">%1</a> ");
        // The name is text, not markup: "<" or "&" in it must show as typed.
        setTextFormat(Qt::RichText);
        // Both values are filled in by one call, so a "%2" inside a folder name is not taken for
        // the colour's place.
        setText(link.arg(m_text.toHtmlEscaped(), WhiteLabel::instance()->accentColor()));
    } else {
        setTextFormat(Qt::PlainText);
        setText((m_isFirst ? QStringLiteral("%1 ") : QStringLiteral("/ %1 ")).arg(m_text));
    }
    setStyleSheet(PlainSheet);
}

void MBreadCrumb::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    // The first crumb stays bold even when not highlighted. rebuild ends with the plain sheet, so
    // this has to be called after it.
    setStyleSheet(highlighted || m_isFirst ? HighlightedSheet : PlainSheet);
}

void MBreadCrumb::setLabel(const QString &text)
{
    m_text = text;
    // Link markup may have left the label in rich text mode, where a "<" in the name would be
    // parsed.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void MBreadCrumb::setCurrent(const QString &text)
{
    m_text = text;
    m_highlighted = true;
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("/ %1").arg(text));
    setStyleSheet(HighlightedSheet);
}

void MBreadCrumb::linkActivatedSlot(const QString &)
{
    emit linkClicked();
}
