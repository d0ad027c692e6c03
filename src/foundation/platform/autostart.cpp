/*
 * Writes, removes and reads back the desktop entry that starts a program at login. Each of these
 * operations first gets its path from entryPath, where an empty result means the name was refused.
 * A program path passes through two layers of escaping on its way into the file, execValue and
 * then escapeString, and program() undoes them in reverse with unescapeString and then
 * firstArgument. A change to one side needs its counterpart on the other, or a written path no
 * longer reads back the same.
 */
#include "foundation/platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Autostart {

namespace {

// Read anew on each call, so a changed environment takes effect at once.
QString configHome()
{
    // The XDG rule: an unset or relative XDG_CONFIG_HOME means ~/.config.
    const QString fromEnv = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!fromEnv.isEmpty() && QDir::isAbsolutePath(fromEnv))
        return fromEnv;
    return QDir::homePath() + QStringLiteral("/.config");
}

// Desktop entry string values escape "\" (and line breaks) once more on top
// of the Exec quoting.
QString escapeString(const QString &value)
{
    // Line breaks must not get through as they are: one inside a name would end the value and
    // start a new line in the entry.
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

QString unescapeString(const QString &value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Consumes both characters of the pair, so an escaped backslash followed by "n" gives a
        // backslash and an "n", not a line break. In the last branch an unknown escape loses its
        // backslash, which also covers the doubled backslash.
        const QChar next = value.at(++i);
        if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else
            out += next;
    }
    return out;
}

// The first argument of an Exec value: a quoted argument with its escapes
// removed, or the text up to the first blank.
QString firstArgument(const QString &exec)
{
    const QString text = exec.trimmed();
    // Without a quote there is no unescaping: "app --hidden" gives "app".
    if (!text.startsWith(QLatin1Char('"')))
        return text.section(QLatin1Char(' '), 0, 0);
    QString out;
    for (int i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Reached just for an unescaped quote, as the branch below skips over escaped ones;
        // further arguments are ignored.
        if (c == QLatin1Char('"'))
            return out;
        if (c == QLatin1Char('\\') && i + 1 < text.size())
            out += text.at(++i);
        else
            out += c;
    }
    return QString(); // unterminated quote
}

} // namespace

QString entryPath(const QString &name)
{
    // A slash would let the name point outside the autostart folder. Callers must test for the
    // empty result.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')))
        return QString();
    return configHome() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

QString execValue(const QString &program)
{
    QString quoted;
    for (const QChar c : program) {
        // For the path /opt/a$b this gives "/opt/a\$b" with its quotes. escapeString then doubles
        // the backslash, so the file holds "/opt/a\\$b", and program() returns /opt/a$b again.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

Error write(const QString &name, const QString &displayName, const QString &program)
{
    const QString path = entryPath(name);
    if (path.isEmpty())
        return Error(Error::InvalidRequest, QStringLiteral("Invalid autostart name %1").arg(name));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Error(Error::CannotCreate,
                     QStringLiteral("Can not create %1").arg(QFileInfo(path).absolutePath()));

    // Both values go in with a single arg call, so a "%2" inside displayName stays text and is not
    // replaced by the Exec value.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeString(displayName), escapeString(execValue(program)));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // existing entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Error(Error::CannotCreate,
                     QStringLiteral("Can not write %1: %2").arg(path, file.errorString()));
    }
    file.write(text.toUtf8());
    // Also reports a failed write above, since QSaveFile remembers the error and then refuses to
    // commit.
    if (!file.commit()) {
        return Error(Error::CannotCreate,
                     QStringLiteral("Can not write %1: %2").arg(path, file.errorString()));
    }
    return Error();
}

Error remove(const QString &name)
{
    const QString path = entryPath(name);
    if (path.isEmpty())
        return Error(Error::InvalidRequest, QStringLiteral("Invalid autostart name %1").arg(name));
    QFile file(path);
    // An absent file skips the removal and counts as success.
    if (file.exists() && !file.remove()) {
        return Error(Error::PermissionDenied,
                     QStringLiteral("Can not remove %1: %2").arg(path, file.errorString()));
    }
    return Error();
}

QString program(const QString &name)
{
    const QString path = entryPath(name);
    QFile file(path);
    // The path is tested before the open, so a refused name never reaches the file system.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    QString exec;
    bool inEntry = false;
    bool hidden = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as desktop actions, can have Exec lines of their own, which must
            // not be taken for the entry's.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips blank lines and lines without a key. A commented "#Exec=x" passes, but its key
        // "#Exec" matches nothing below.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Split at the first "=", so the value may contain more of them.
        const QString value = line.mid(eq + 1).trimmed();
        // A repeated key overwrites the earlier value, so the last one counts.
        if (key == QLatin1String("Exec"))
            exec = unescapeString(value);
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    // Decided after the whole file is read, because Hidden may come after Exec.
    return hidden ? QString() : firstArgument(exec);
}

} // namespace Autostart
