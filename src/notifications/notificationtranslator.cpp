/*
 * Turns a waiting notification into the title and the sentence shown to the user. The kind picks
 * the title; kind and subkind together pick the sentence, from fixed tables that pair a catalogue
 * key with an English fallback. The chosen pair is first looked up in the installed translations,
 * and only then are the file count or the folder and user names put in, so a translation may place
 * them in its own order. A missing notification or an unlisted combination gives the "Invalid
 * translation" text instead of a null or empty result.
 */
#include "notifications/notificationtranslator.h"

namespace {

// A key with its English text; both may carry %1 and %2.
struct Text
{
    const char *key;
    const char *english;
};

// The catalogue's text for key, or the English text when it has none.
QString lookup(const Text &text)
{
    // With no translation for it, translate() hands back its source text, here the key itself, so
    // getting the key back means the catalogue lacks it. The lookup runs on each call, so the
    // static tables never hold text of an earlier language.
    const QString translated = QCoreApplication::translate("NotificationTranslator", text.key);
    return translated == QLatin1String(text.key) ? QString::fromUtf8(text.english) : translated;
}

// Singular and plural of the file notices.
struct FileTexts
{
    Text one;
    Text many;
};

// Gives null for a pair not listed here, which textFor must check. The tables are static, so the
// returned pointer stays valid.
const FileTexts *fileTexts(int kind, int subkind)
{
    static const FileTexts downloaded =
        {{QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.downloaded.file"),
          "1 file downloaded."},
         {QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.downloaded.files.%1"),
          "%1 files downloaded."}};
    static const FileTexts deleted = {{QT_TRANSLATE_NOOP("NotificationTranslator",
                                                         "sync.notification.deleted.file"),
                                       "1 file deleted."},
                                      {QT_TRANSLATE_NOOP("NotificationTranslator",
                                                         "sync.notification.deleted.files.%1"),
                                       "%1 files deleted."}};
    static const FileTexts syncUploaded =
        {{QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.uploaded.file"),
          "1 file uploaded."},
         {QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.uploaded.files.%1"),
          "%1 files uploaded."}};
    static const FileTexts backupUploaded =
        {{QT_TRANSLATE_NOOP("NotificationTranslator", "backup.notification.uploaded.file"),
          "1 file was uploaded."},
         {QT_TRANSLATE_NOOP("NotificationTranslator", "backup.notification.uploaded.files.%1"),
          "%1 files were uploaded."}};
    if (kind == 0 && subkind == 0)
        return &downloaded;
    if (kind == 0 && subkind == 1)
        return &deleted;
    if (kind == 1 && subkind == 0)
        return &syncUploaded;
    if (kind == 2 && subkind == 0)
        return &backupUploaded;
    return nullptr;
}

// The shared-folder texts by subkind; %1 the folder, %2 the user.
const Text *shareText(int subkind)
{
    static const Text texts[] = {
        {QT_TRANSLATE_NOOP("NotificationTranslator",
                           "sync.notification.shared.someonejoinedfolder.folder.%1.user.%2"),
         "%2 joined the '%1' folder."},
        {QT_TRANSLATE_NOOP("NotificationTranslator",
                           "sync.notification.shared.someoneleftfolder.folder.%1.user.%2"),
         "%2 left the '%1' folder."},
        {QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.shared.unshared.folder.%1"),
         "The '%1' folder is no longer shared."},
        {QT_TRANSLATE_NOOP("NotificationTranslator",
                           "sync.notification.shared.receivedinvite.folder.%1.user.%2"),
         "%2 has invited you to share a folder called '%1'."},
        {QT_TRANSLATE_NOOP("NotificationTranslator",
                           "sync.notification.shared.joinedfolder.folder.%1"),
         "You are now sharing the '%1' folder."},
        {QT_TRANSLATE_NOOP("NotificationTranslator",
                           "sync.notification.shared.leftfolder.folder.%1"),
         "You are no longer sharing the '%1' folder."},
        {QT_TRANSLATE_NOOP("NotificationTranslator",
                           "sync.notification.shared.takenfolder.folder.%1"),
         "The '%1' folder is no longer shared with you. Your changes that were not uploaded "
         "stay on this computer, in the '%1 (no longer shared)' folder."},
    };
    // The table starts at subkind 2, so its order is part of the contract: subkind 2 reads entry 0
    // (joined) and subkind 8 reads entry 6 (taken away). A new text needs this range widened with
    // it.
    if (subkind < 2 || subkind > 8)
        return nullptr;
    return &texts[subkind - 2];
}

// Fills %1 and %2 in one pass over the text: what a name brings along
// (a percent sign, a "%2", any character at all) is copied as it is and
// never read as a place to fill.
QString fill(const QString &text, const QString &first, const QString &second)
{
    QString out;
    // Only a first estimate: a text may use %1 twice, and the string then grows as needed.
    out.reserve(text.size() + first.size() + second.size());
    for (int at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        // A percent sign at the very end, or before any other character, is copied as it is. Only
        // one digit is read, so "%10" is %1 followed by a 0.
        if (c == QLatin1Char('%') && at + 1 < text.size()) {
            const QChar digit = text.at(at + 1);
            if (digit == QLatin1Char('1') || digit == QLatin1Char('2')) {
                // With folder "50%2" and user "Ann", "%2 joined the '%1' folder." becomes "Ann
                // joined the '50%2' folder."; chained QString::arg calls would fill the folder's
                // own "%2" too.
                out += digit == QLatin1Char('1') ? first : second;
                ++at;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

QString NotificationTranslator::titleFor(const std::shared_ptr<notifications::notification> &item)
{
    static const Text titles[] = {
        {QT_TRANSLATE_NOOP("NotificationTranslator", "syncsync.notification.change.title"),
         "Sync folder updated"},
        {QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.change.title"),
         "Sync folder updated"},
        {QT_TRANSLATE_NOOP("NotificationTranslator", "backup.notification.title"),
         "Backup complete"},
        {QT_TRANSLATE_NOOP("NotificationTranslator", "sync.notification.shared.title"),
         "Shared folder"},
    };
    // Kind is the index into titles, so this check must match the table's length.
    if (!item || item->kind < 0 || item->kind > 3)
        return tr("Invalid translation");
    return lookup(titles[item->kind]);
}

QString NotificationTranslator::textFor(const std::shared_ptr<notifications::notification> &item)
{
    if (!item)
        return tr("Invalid translation");
    if (item->kind == 3) {
        // Folder goes in as %1 and user as %2; texts without a %2 simply leave the user out.
        if (const Text *text = shareText(item->subkind))
            return fill(lookup(*text), item->folder, item->user);
        return tr("Invalid translation");
    }
    if (const FileTexts *texts = fileTexts(item->kind, item->subkind)) {
        const int files = item->count.files;
        if (files < 2)
            return lookup(texts->one);
        // A count of 5 gives "5 files downloaded."; the plural texts use no %2, hence the empty
        // second value.
        return fill(lookup(texts->many), QString::number(files), QString());
    }
    return tr("Invalid translation");
}
