/*
 * Supplies fixed values: name and extension lists, path patterns, URL escapes, service hosts and a
 * few texts. The collections are function-local statics, built on the first call and returned by
 * const reference, so callers share one instance and static initialisers elsewhere can use them
 * without depending on initialisation order. The sets of reserved names and invalid characters are
 * built from the matching lists, so a change belongs in the list.
 */
#include "foundation/constants.h"

namespace {

// The edition's own service hosts. The development edition redirects the
// hosts it talks to through the edition profile, not through these values.
const char kWebHost[] = "www.mivracloud.example";
const char kUpdateSiteBase[] = "https://download.mivracloud.example";
const char kApiBase[] = "https://api.mivracloud.example";
const char kPingUserAgent[] = "MivraReachabilityProbe/1.0";

} // namespace

const QSet<QString> &builtin_ignore_names()
{
    // Wildcard patterns and plain names are mixed here, so a contains() lookup with a file name
    // finds only the plain ones; the others need a wildcard matcher.
    static const QSet<QString> names = {
        QStringLiteral("*.part"),
        QStringLiteral("*.tmp"),
        QStringLiteral("*.~*"),
        QStringLiteral("~*"),
        QStringLiteral("thumbs.db"),
        QStringLiteral(".DS_Store"),
        QStringLiteral(".crdownload"),
    };
    return names;
}

const QStringList &reserved_path_name_list()
{
    // Gives 22 names: four devices, then com1 to com9 and lpt1 to lpt9. All are lower case, so a
    // name must be lowered before an exact lookup.
    static const QStringList names = [] {
        QStringList list = {QStringLiteral("con"),
                            QStringLiteral("prn"),
                            QStringLiteral("aux"),
                            QStringLiteral("nul")};
        for (int i = 1; i <= 9; ++i)
            list << QStringLiteral("com%1").arg(i);
        for (int i = 1; i <= 9; ++i)
            list << QStringLiteral("lpt%1").arg(i);
        return list;
    }();
    return names;
}

const QSet<QString> &reserved_path_names()
{
    static const QSet<QString> names(reserved_path_name_list().cbegin(),
                                     reserved_path_name_list().cend());
    return names;
}

const QSet<QChar> &invalid_filename_chars()
{
    // A set folds repeated entries, so the nine entries of the list give eight characters here.
    static const QSet<QChar> chars(illegal_path_chars().cbegin(), illegal_path_chars().cend());
    return chars;
}

const QList<QChar> &illegal_path_chars()
{
    static const QList<QChar> chars = {QLatin1Char(':'),
                                       QLatin1Char('?'),
                                       QLatin1Char('?'),
                                       QLatin1Char('*'),
                                       QLatin1Char('<'),
                                       QLatin1Char('"'),
                                       QLatin1Char('>'),
                                       QLatin1Char('|'),
                                       QLatin1Char('\\')};
    return chars;
}

const QStringList &drive_system_folders()
{
    static const QStringList folders = {
        QStringLiteral("System Volume Information"),
        QStringLiteral("$Recycle.Bin"),
        QStringLiteral("Recovery"),
        QStringLiteral("$RECYCLE.BIN"),
    };
    return folders;
}

QString long_path_prefix()
{
    // With the escapes resolved this is \\?\, the Windows prefix that lifts the usual path length
    // limit.
    return QStringLiteral("\\\\?\\");
}

const QRegularExpression &whitespace_before_backslash()
{
    // The match takes in the backslash as well as the white space before it, so a replacement has
    // to put the backslash back.
    static const QRegularExpression pattern(QStringLiteral("\\s{1,}\\\\"));
    return pattern;
}

const QRegularExpression &whitespace_before_slash()
{
    static const QRegularExpression pattern(QStringLiteral("\\s{1,}\\/"));
    return pattern;
}

QString space_before_separator_pattern()
{
    // A wildcard pattern, not a regular expression: any text, one space, a slash, any text. Unlike
    // the \s patterns above it does not catch a tab before the slash.
    return QStringLiteral("* /*");
}

QString rotated_log_pattern()
{
    // The bracket takes a single digit, so app.log.1 matches while app.log and app.log.10 do not.
    return QStringLiteral("*.log.[1-9]");
}

const QSet<QString> &media_extensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("pdf"),  QStringLiteral("m2ts"), QStringLiteral("mts"),
        QStringLiteral("vob"),  QStringLiteral("asf"),  QStringLiteral("flv"),
        QStringLiteral("webm"), QStringLiteral("mov"),  QStringLiteral("qt"),
        QStringLiteral("m4v"),  QStringLiteral("mp4"),  QStringLiteral("mpeg"),
        QStringLiteral("mpg"),  QStringLiteral("mkv"),  QStringLiteral("3gp"),
        QStringLiteral("avi"),  QStringLiteral("wmv"),  QStringLiteral("psd"),
        QStringLiteral("kdc"),  QStringLiteral("mos"),  QStringLiteral("rw2"),
        QStringLiteral("mef"),  QStringLiteral("srw"),  QStringLiteral("3fr"),
        QStringLiteral("erf"),  QStringLiteral("nrw"),  QStringLiteral("sr2"),
        QStringLiteral("raw"),  QStringLiteral("dng"),  QStringLiteral("cr2"),
        QStringLiteral("x3f"),  QStringLiteral("raf"),  QStringLiteral("pef"),
        QStringLiteral("orf"),  QStringLiteral("mrw"),  QStringLiteral("crw"),
        QStringLiteral("arw"),  QStringLiteral("png"),  QStringLiteral("gif"),
        QStringLiteral("bmp"),  QStringLiteral("tiff"), QStringLiteral("jpeg"),
        QStringLiteral("jpg"),
    };
    return extensions;
}

bool is_media_file_name(const QString &fileName)
{
    // For "photo.JPG" the dot is at 5 and the rest, lowered, is "jpg". Without a dot the index is
    // -1 and the whole name is looked up, so a file named just "jpg" counts as media.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return media_extensions().contains(fileName.mid(dot + 1).toLower());
}

const QSet<QString> &shadow_copy_extensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("ldf"),
        QStringLiteral("cnt"),
        QStringLiteral("lrdata"),
        QStringLiteral("lrcat"),
        QStringLiteral("mdf"),
        QStringLiteral("ndf"),
        QStringLiteral("log"),
        QStringLiteral("db"),
        QStringLiteral("pst"),
    };
    return extensions;
}

QByteArray percent_encode_exclude()
{
    return QByteArrayLiteral("/:");
}

QByteArray percent_encode_include()
{
    return QByteArrayLiteral("%+?");
}

const QHash<QString, QString> &url_escape_table()
{
    // Apply this in one pass over the characters. QHash has no fixed order, and replacing key by
    // key could turn "+" into "%2B" and then into "%252B".
    static const QHash<QString, QString> table = {
        {QStringLiteral("+"), QStringLiteral("%2B")},
        {QStringLiteral("%"), QStringLiteral("%25")},
        {QStringLiteral("?"), QStringLiteral("%3F")},
    };
    return table;
}

QString loopback_address()
{
    return QStringLiteral("127.0.0.1");
}

QString service_web_host()
{
    return QLatin1String(kWebHost);
}

QByteArray reachability_request()
{
    // The empty line at the end closes the HTTP header block; without it a server would go on
    // waiting for more headers.
    static const QByteArray request =
        QByteArrayLiteral("GET index.html HTTP/1.1\r\n") + "Host: " + QByteArray(kWebHost) + "\r\n"
        + "User-Agent: " + QByteArray(kPingUserAgent) + "\r\n" + "\r\n";
    return request;
}

QString update_site_base_url()
{
    return QLatin1String(kUpdateSiteBase);
}

QString api_base_url()
{
    return QLatin1String(kApiBase);
}

const QStringList &day_names()
{
    // Monday has index 0, whereas QDate::dayOfWeek() counts it as 1, so such a value needs one
    // subtracted.
    static const QStringList names = {
        QStringLiteral("Monday"),
        QStringLiteral("Tuesday"),
        QStringLiteral("Wednesday"),
        QStringLiteral("Thursday"),
        QStringLiteral("Friday"),
        QStringLiteral("Saturday"),
        QStringLiteral("Sunday"),
    };
    return names;
}

qint64 uuid_epoch()
{
    // Base 16 accepts the 0x prefix, and the value fits a signed 64-bit integer. No success flag
    // is taken, so a mistyped digit text would silently give 0.
    static const qint64 epoch = QStringLiteral("0x01b21dd213814000").toLongLong(nullptr, 16);
    return epoch;
}

QString bold_label_style()
{
    return QStringLiteral("font-weight:bold;padding:0px;");
}
