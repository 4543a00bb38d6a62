#pragma once
// The practice database chooser's data side: which practice databases a
// practice server holds. The dialog that lets the user pick one is
// TformSelectDatabase (app/SelectDatabase.h).

#include <QString>
#include <QStringList>

// Logins of the server's administration port.
struct TAdminLogin {
    QString User = QStringLiteral("Admino");
    QString Password = QStringLiteral("kwp5913Q470356");
    bool Encryption = true; // the administration login always goes encrypted
};

// Names of the practice databases (described exactly "TVX: Tevix Data") on the
// server at serverIP, administration port adminPort, in name order; templates
// are left out. The engine's error (server unreachable, login refused) is
// raised as EDatabaseError.
QStringList ListPracticeDatabases(const QString &serverIP, int adminPort, const TAdminLogin &login = TAdminLogin());

// Position of sCurrent in names without letter case; -1 when it is empty or missing.
int PreselectedDatabase(const QStringList &names, const QString &sCurrent);
