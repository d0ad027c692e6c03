/*
 * Fills a link catalogue from a complete XML reply body. Each constructor walks the tokens and
 * asks a lookup function which field an element name belongs to; brandField and userField try
 * their own names first and then fall back to commonField. The two walks treat repeated and empty
 * elements differently, so one cannot stand in for the other.
 */
#include "mftp/xml/linkreplies.h"

#include "mftp/xml/xmlinput.h"

#include <QXmlStreamReader>

namespace Mftp {

namespace {

QString *commonField(LinkCatalogue &links, const QStringRef &tag)
{
    if (tag == QLatin1String("displayName"))
        return &links.displayName;
    if (tag == QLatin1String("country"))
        return &links.country;
    if (tag == QLatin1String("host"))
        return &links.host;
    if (tag == QLatin1String("facebookLink"))
        return &links.facebookLink;
    if (tag == QLatin1String("faqLink"))
        return &links.faqLink;
    if (tag == QLatin1String("supportLink"))
        return &links.supportLink;
    if (tag == QLatin1String("homePageLink"))
        return &links.homePageLink;
    if (tag == QLatin1String("upgradeLink"))
        return &links.upgradeLink;
    if (tag == QLatin1String("changeCreditCardLink"))
        return &links.changeCreditCardLink;
    // Null means that the element has no field, and both constructors then ignore it.
    return nullptr;
}

QString *brandField(LinksByCustomerGroupResult &links, const QStringRef &tag)
{
    if (tag == QLatin1String("forgotPasswordURL"))
        return &links.forgotPasswordURL;
    return commonField(links, tag);
}

QString *userField(LinksByUsernameResult &links, const QStringRef &tag)
{
    if (tag == QLatin1String("supportEmail"))
        return &links.supportEmail;
    if (tag == QLatin1String("photosHost"))
        return &links.photosHost;
    if (tag == QLatin1String("renewSubscriptionLink"))
        return &links.renewSubscriptionLink;
    return commonField(links, tag);
}

} // namespace

LinksByCustomerGroupResult::LinksByCustomerGroupResult(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    // The element stays current after its end tag; the first text wins, so
    // the white space between elements does not overwrite a value, and text
    // that is only white space is no value at all.
    QString *field = nullptr;
    // atEnd() is also true after a parse error, so a malformed reply leaves the fields read up to
    // that point.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // An unknown element sets this to null, so its text is not credited to the known
            // element before it.
            field = brandField(*this, reader.name());
        } else if (reader.isCharacters() && field && field->isEmpty() && !reader.isWhitespace()) {
            *field = reader.text().toString();
        }
    }
}

LinksByUsernameResult::LinksByUsernameResult(const QByteArray &body)
{
    QXmlStreamReader reader;
    setReplyBody(reader, body);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        QString *field = userField(*this, reader.name());
        if (!field)
            continue;
        // The token right after the start tag decides the value: text is stored even when it is
        // only white space, while an empty host element, whose end tag follows at once, resets
        // host to a null string.
        reader.readNext();
        *field = reader.isCharacters() ? reader.text().toString() : QString();
    }
}

} // namespace Mftp
