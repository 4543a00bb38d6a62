// tevix-seed FILE.json
//
// Writes into the link database of the base folder ($TEVIX_LINK_HOME) and the
// settings folder ($XDG_CONFIG_HOME/Tevix Link):
//
//   {
//     "partners": [ { "Code": "DEMO", "Name": "Demo Partner", "Transport Mode": "Folder",
//                     "FTP Inbound Folder": "/path/in", "FTP Outbound Folder": "/path/out",
//                     "Data Name": "Demo Practice", "Active": true,
//                     "Definition": "/path/summit-rehab.hl7" } ],
//     "users":    [ { "Login Name": "demo", "Full Name": "Demo User", "Password": "demo" } ],
//     "options":  { "Auto Start": "T", "Polling Interval": "15" },
//     "discovery": { "ServerIP": "127.0.0.1" }
//   }
//
// Partners are matched by "Code" and users by "Login Name": existing rows are
// updated. "Definition" names a definition file, stored whole in "Message
// Definition" and copied into the definitions folder. A relative path is taken
// from the JSON file's folder.

#include "app/ServerFinder.h"
#include "app/Startup.h"
#include "core/Clock.h"
#include "core/TevixPaths.h"
#include "data/dmHL7Server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cstdio>
#include <functional>

namespace {
const QString kSeedUser = QStringLiteral("seed");

void out(const QString &text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
}

QString textOf(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool() ? QStringLiteral("T") : QStringLiteral("F");
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(path, f.errorString()));
    return f.readAll();
}

void setField(TTable &t, const QString &name, const QJsonValue &value)
{
    TField &f = t.FieldByName(name); // raises for a field the table does not have
    if (value.isNull())
        f.Clear();
    else if (f.DataType() == TFieldType::Boolean)
        f.SetAsBoolean(value.isBool() ? value.toBool() : textOf(value).compare(QLatin1String("T"), Qt::CaseInsensitive) == 0);
    else
        f.SetAsString(textOf(value));
}

// Adds or updates the row whose keyField is the object's value of it. special
// takes the members that are not plain fields (true when it handled one).
void seedRow(TTable &t, const QString &what, const QString &keyField, const QJsonObject &row,
             const std::function<bool(const QString &, const QJsonValue &)> &special)
{
    const QString key = row.value(keyField).toString();
    if (key.isEmpty())
        throw Exception(QStringLiteral("A %1 needs a \"%2\".").arg(what.toLower(), keyField));
    const bool existing = t.FindKey({key});
    if (existing) {
        t.Edit();
    } else {
        t.Append();
        t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(Clock().Now());
    }
    try {
        for (auto it = row.begin(); it != row.end(); ++it)
            if (!special(it.key(), it.value()))
                setField(t, it.key(), it.value());
        t.FieldByName(QStringLiteral("Date Modified")).SetAsDateTime(Clock().Now());
        t.FieldByName(QStringLiteral("User Code")).SetAsString(kSeedUser);
        t.Post();
    } catch (...) {
        t.Cancel();
        throw;
    }
    out(QStringLiteral("%1 %2 %3").arg(what, key, existing ? QStringLiteral("updated") : QStringLiteral("added")));
}

void seedPartner(TDataServicesHL7 &dm, const QJsonObject &p, const QDir &base)
{
    TTable &t = dm.tblPartner;
    seedRow(t, QStringLiteral("Partner"), QStringLiteral("Code"), p, [&](const QString &name, const QJsonValue &value) {
        if (name != QLatin1String("Definition"))
            return false;
        const QString path = base.absoluteFilePath(value.toString());
        t.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(readFile(path));
        const QString file = QFileInfo(path).fileName();
        if (!p.contains(QStringLiteral("Definition File Name")))
            t.FieldByName(QStringLiteral("Definition File Name")).SetAsString(file);
        const QString copy = DefinitionsFolder() + QLatin1Char('/') + file;
        if (QFileInfo(copy).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
            QFile::remove(copy);
            QFile::copy(path, copy);
        }
        return true;
    });
}

void seedUser(TDataServicesHL7 &dm, const QJsonObject &u)
{
    TTable &t = dm.tblUsers;
    seedRow(t, QStringLiteral("User"), QStringLiteral("Login Name"), u, [&](const QString &name, const QJsonValue &value) {
        if (name != QLatin1String("Password"))
            return false;
        t.FieldByName(QStringLiteral("Password")).SetAsString(TDataServicesHL7::GetHash(value.toString()));
        return true;
    });
}

int run(const QString &jsonPath)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(readFile(jsonPath), &error);
    if (!doc.isObject())
        throw Exception(QStringLiteral("%1: not a JSON object (%2)").arg(jsonPath, error.errorString()));
    const QJsonObject root = doc.object();
    const QDir base = QFileInfo(jsonPath).absoluteDir();

    TSingleInstance guard(BaseFolder());
    if (guard.Acquire(false) == TSingleInstance::Result::Refused)
        throw Exception(QStringLiteral("Tevix Link is running on %1: close it before seeding.").arg(BaseFolder()));
    TStartup startup;
    startup.OpenHL7Database();
    TDataServicesHL7 &dm = *startup.LinkData();

    for (const QJsonValue &p : root.value(QStringLiteral("partners")).toArray())
        seedPartner(dm, p.toObject(), base);
    for (const QJsonValue &u : root.value(QStringLiteral("users")).toArray())
        seedUser(dm, u.toObject());
    const QJsonObject options = root.value(QStringLiteral("options")).toObject();
    for (auto it = options.begin(); it != options.end(); ++it) {
        dm.SetAppOptionString(it.key(), textOf(it.value()));
        out(QStringLiteral("Option %1 = %2").arg(it.key(), textOf(it.value())));
    }
    const QJsonObject discovery = root.value(QStringLiteral("discovery")).toObject();
    if (!discovery.isEmpty()) {
        if (!ForceFolder(SettingsFolder()))
            throw Exception(QStringLiteral("The folder \"%1\" cannot be created.").arg(SettingsFolder()));
        QSettings ini(ProgramDiscoverySettingsFile(), QSettings::IniFormat);
        for (auto it = discovery.begin(); it != discovery.end(); ++it)
            ini.setValue(QStringLiteral("Database/") + it.key(), textOf(it.value()));
        ini.sync();
        if (ini.status() != QSettings::NoError)
            throw Exception(QStringLiteral("\"%1\" cannot be written.").arg(ProgramDiscoverySettingsFile()));
        out(QStringLiteral("Discovery settings written to ") + ProgramDiscoverySettingsFile());
    }
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tevix-seed FILE.json\n");
        return 2;
    }
    try {
        return run(args.at(1));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tevix-seed: %s\n", e.what());
        return 1;
    }
}
