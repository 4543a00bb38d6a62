/*
 * Builds, writes and removes an XDG autostart desktop entry that starts this program with "-d".
 * AutostartCommand forms the argument list, and DesktopExecArgument and DesktopExecLine turn it
 * into the Exec value. AutostartEntryText wraps that value in the entry text, and
 * WriteAutostartEntry stores the text at the path AutostartEntryPath gives. RemoveAutostartEntry
 * deletes the same path.
 */
#include "app/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}
} // namespace

QString DesktopExecArgument(const QString &argument)
{
    QString arg = argument;
    // An empty argument is quoted too, so it stays one argument ("") instead of vanishing from the
    // line.
    bool quote = arg.isEmpty();
    for (const QChar c : arg)
        if (isReserved(c))
            quote = true;
    if (quote) {
        QString quoted;
        quoted.reserve(arg.size() + 2);
        quoted += QLatin1Char('"');
        for (const QChar c : arg) {
            // Inside double quotes these four keep a special meaning, so each gets a backslash:
            // a$b becomes "a\$b" here, and "a\\$b" after the doubling below.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        arg = quoted;
    }
    // The value's own escapes: a backslash, and "%" which starts a field code.
    arg.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    arg.replace(QLatin1Char('%'), QLatin1String("%%"));
    return arg;
}

QString DesktopExecLine(const QStringList &arguments)
{
    QStringList out;
    for (const QString &a : arguments)
        out << DesktopExecArgument(a);
    return out.join(QLatin1Char(' '));
}

QString AutostartEntryPath()
{
    // The entry lies in the autostart subfolder of the user's writable generic config folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/RunHL7Server.desktop");
}

QStringList AutostartCommand(const QString &programPath, const QString &home)
{
    QStringList command;
    if (!home.isEmpty())
        command << QStringLiteral("env") << QStringLiteral("TEVIX_LINK_HOME=") + home;
    command << programPath << QStringLiteral("-d");
    return command;
}

QByteArray AutostartEntryText(const QString &programPath, const QString &home)
{
    // Line breaks cannot stand in a value; a path holding one gets no entry
    // that would run something else.
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tevix Link\nExec=") +
                   DesktopExecLine(AutostartCommand(programPath, home)).replace(QLatin1Char('\n'), QLatin1String("\\n")) +
                   QStringLiteral("\nTerminal=false\n");
    return text.toUtf8();
}

bool WriteAutostartEntry(QString *error)
{
    const QString path = AutostartEntryPath();
    const QString folder = QFileInfo(path).absolutePath();
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("The autostart entry \"%1\" cannot be written: %2").arg(path, why);
        return false;
    };
    // mkpath also succeeds when the folder already exists, so only a real failure stops here.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("the folder \"%1\" cannot be created").arg(folder));
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any old entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The running executable's path and the variable's present value are fixed into the entry, so
    // moving the program or changing the variable needs a new write.
    const QByteArray text = AutostartEntryText(QCoreApplication::applicationFilePath(),
                                               qEnvironmentVariable("TEVIX_LINK_HOME"));
    // A short write counts as a failure; the uncommitted QSaveFile is discarded when it goes out
    // of scope.
    if (file.write(text) != text.size())
        return fail(file.errorString());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool RemoveAutostartEntry(QString *error)
{
    const QString path = AutostartEntryPath();
    QFile file(path);
    // A missing file counts as removed without remove() being tried.
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = QStringLiteral("The autostart entry \"%1\" cannot be removed: %2").arg(path, file.errorString());
    return false;
}
