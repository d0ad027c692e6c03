#include "mftp/token/mtoken.h"

#include <QXmlStreamReader>

MToken::MToken(QXmlStreamReader &reader)
{
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // The root "token" is passed over like any other element: its
        // first child may follow without blanks in between.
        const QStringRef name = reader.name();
        QString *field = name == QLatin1String("authToken")  ? &authToken
                         : name == QLatin1String("username") ? &username
                                                             : nullptr;
        if (!field)
            continue;
        reader.readNext();
        if (reader.isCharacters())
            *field = reader.text().toString();
    }
    valid = !reader.hasError();
}
