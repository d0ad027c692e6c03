/*
 * Presents one failed name fix as answers to numbered queries. query reads path, kind, folder flag
 * and id from the held transform at the time of asking, and the two static functions turn kind and
 * flag into translated text. Because no text is stored, a language change shows at the next query.
 */
#include "gui/models/transformmodelitem.h"

#include <QObject>

// The transform must not be null, as the queries use it unchecked; transformmodel::added turns
// null away first. The product name is copied, so a later change in the model does not reach this
// item.
transformmodelitem::transformmodelitem(transforms::transform_ptr tr, const QString &productName)
    : m_transform(std::move(tr))
    , m_productName(productName)
{}

QVariant transformmodelitem::query(int column) const
{
    switch (column) {
    case PathQuery:
        return m_transform->path();
    case ShortQuery:
        return shortText(m_transform->kind(), m_transform->isDir());
    case LongQuery:
        return longText(m_transform->isDir(), m_productName);
    case IdQuery:
        return m_transform->id();
    default:
        return QVariant();
    }
}

QString transformmodelitem::shortText(int kind, bool folder)
{
    // The row texts of the list are in the general context.
    switch (kind) {
    case transforms::RemoveWhiteSpace:
        return folder ? QObject::tr("Foldername contains trailing whitespace")
                      : QObject::tr("Filename contains trailing whitespace");
    case transforms::RemoveIllegalAscii:
        return folder ? QObject::tr("Unsupported ascii characters in foldername")
                      : QObject::tr("Unsupported ascii characters in filename");
    case transforms::NormalizeUnicodePath:
        return folder ? QObject::tr("Unsupported encoding in foldername")
                      : QObject::tr("Unsupported encoding in filename");
    case transforms::RemoveInvalidWindowsChars:
        return folder ? QObject::tr("Invalid character in foldername")
                      : QObject::tr("Invalid character in filename");
    // A kind without a text gives an empty string, not an error.
    default:
        return QString();
    }
}

QString transformmodelitem::longText(bool folder, const QString &productName)
{
    // The name is filled in after translation, so a translated sentence has to keep its %1 for the
    // product name to appear.
    if (folder)
        return QObject::tr("An attempt to rename the folder to a name compatible with %1 failed. "
                           "The folder might be open in a different program. Try closing "
                           "that/those program(s).")
            .arg(productName);
    return QObject::tr("An attempt to rename the file to a name compatible with %1 failed. The "
                       "file might be open in a different program. Try closing that/those "
                       "program(s).")
        .arg(productName);
}
