#pragma once
// "Start server when the system starts": an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/RunHL7Server.desktop that runs this program with "-d".

#include <QString>
#include <QStringList>

// Quotes one argument for the Exec key of a desktop entry: an argument with a
// reserved character goes in double quotes with " ` $ \ escaped; then, as the
// key's value is itself an escaped string, every backslash is doubled and
// every "%" becomes "%%".
QString DesktopExecArgument(const QString &argument);
// The Exec value: each argument quoted, joined by blanks.
QString DesktopExecLine(const QStringList &arguments);

// The path of the entry.
QString AutostartEntryPath();
// The program's command: [env TEVIX_LINK_HOME=<home>] <program> -d. home is
// left out when empty.
QStringList AutostartCommand(const QString &programPath, const QString &home);
// The whole entry file.
QByteArray AutostartEntryText(const QString &programPath, const QString &home);

// Writes (atomically) or removes the entry for this program and its base
// folder. False on failure, with the reason in *error (naming the file).
bool WriteAutostartEntry(QString *error = nullptr);
// Removing an entry that is not there succeeds.
bool RemoveAutostartEntry(QString *error = nullptr);
