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
//     "users":    [ { "Login Name": "demo", "Full Name": "Demo User", "Password": "demo123" } ],
//     "options":  { "Auto Start": "T", "Polling Interval": "15" },
//     "discovery": { "ServerIP": "127.0.0.1" }
//   }
//
// Partners are matched by "Code" and users by "Login Name": existing rows are
// updated. Each row goes through the checks of its editor and is refused with
// the editor's text (nothing is cut to fit). "Definition" names a definition
// file, copied into the definitions folder as <base name>.hl7; the partner
// keeps the base name as its "Definition File Name" and the file's bytes as its
// "Message Definition". A relative path is taken from the JSON file's folder.

#include "app/PartnerRules.h"
#include "app/ServerFinder.h"
#include "app/Startup.h"
#include "app/UserRules.h"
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
#include <utility>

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

// A member that is no box of the editor: stored as it is, but never cut.
void setField(TTable &t, const QString &name, const QJsonValue &value)
{
    TField &f = t.FieldByName(name); // raises for a field the table does not have
    if (value.isNull()) {
        f.Clear();
    } else if (f.DataType() == TFieldType::Boolean) {
        f.SetAsBoolean(value.isBool() ? value.toBool() : textOf(value).compare(QLatin1String("T"), Qt::CaseInsensitive) == 0);
    } else {
        const QString text = textOf(value);
        if (const QString refusal = FieldTooLong(t, name, text); !refusal.isEmpty())
            throw Exception(refusal);
        f.SetAsString(text);
    }
}

bool flag(const QJsonValue &value)
{
    return value.isBool() ? value.toBool() : textOf(value).compare(QLatin1String("T"), Qt::CaseInsensitive) == 0;
}

// The editor's boxes a partner member fills; false for any other member.
bool setInput(TPartnerInput &in, const QString &name, const QJsonValue &value)
{
    const QString text = textOf(value);
    const std::pair<const char *, QString *> texts[] = {
        {"Name", &in.Name}, {"Data Name", &in.DataName}, {"Definition File Name", &in.DefinitionFileName},
        {"Transport Mode", &in.TransportMode}, {"FTP URL", &in.FTPURL}, {"FTP Login Name", &in.FTPLoginName},
        {"FTP Password", &in.FTPPassword}, {"Use TLS", &in.UseTLS}, {"FTP Inbound Folder", &in.InboundFolder},
        {"FTP Outbound Folder", &in.OutboundFolder}, {"FTP Port", &in.FTPPort}};
    for (const auto &[field, box] : texts)
        if (name == QLatin1String(field)) {
            *box = text;
            return true;
        }
    if (name == QLatin1String("Active"))
        in.Active = flag(value);
    else if (name == QLatin1String("Passive Mode"))
        in.PassiveMode = flag(value);
    else
        return false;
    return true;
}

// The definition file goes into the definitions folder under its base name
// and ".hl7", as the editor finds it; the partner names the base name.
QString copyDefinition(const QString &path)
{
    readFile(path); // says which file cannot be read
    const QString name = QFileInfo(path).completeBaseName();
    const QString copy = DefinitionsFolder() + QLatin1Char('/') + name + QStringLiteral(".hl7");
    if (QFileInfo(copy).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            throw Exception(QStringLiteral("The definition file \"%1\" cannot be copied to \"%2\".").arg(path, copy));
    }
    return name;
}

// The partner editor's rules decide, with the editor's own texts.
void seedPartner(const QJsonObject &p, const QDir &base)
{
    const QString code = p.value(QStringLiteral("Code")).toString();
    if (code.trimmed().isEmpty())
        throw Exception(QStringLiteral("A partner needs a \"Code\"."));
    TPartnerRules rules;
    const bool existing = rules.OpenPartnerRecord(code);
    if (!existing)
        rules.OpenPartnerRecord(QString());
    TPartnerInput in = rules.Input();
    if (!existing)
        in.Code = code;
    try {
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (it.key() == QLatin1String("Code"))
                continue;
            if (it.key() == QLatin1String("Definition")) {
                const QString name = copyDefinition(base.absoluteFilePath(it.value().toString()));
                if (!p.contains(QStringLiteral("Definition File Name")))
                    in.DefinitionFileName = name;
            } else if (!setInput(in, it.key(), it.value())) {
                setField(rules.tblPartner, it.key(), it.value());
            }
        }
        const TRefusal refusal = rules.ValidateAndSavePartner(in);
        if (refusal.Refused())
            throw Exception(refusal.Text);
    } catch (...) {
        rules.Cancel();
        throw;
    }
    out(QStringLiteral("Partner %1 %2").arg(rules.tblPartner.FieldByName(QStringLiteral("Code")).AsString(),
                                           existing ? QStringLiteral("updated") : QStringLiteral("added")));
}

// The user editor's rules decide, with the editor's own texts.
void seedUser(const QJsonObject &u)
{
    const QString login = u.value(QStringLiteral("Login Name")).toString();
    if (login.trimmed().isEmpty())
        throw Exception(UserTexts::LoginNameBlank);
    TUserRules rules;
    const bool existing = rules.LoadUser(login);
    if (!existing)
        rules.LoadUser(QString());
    QString fullName = rules.tblUsers.FieldByName(QStringLiteral("Full Name")).AsString();
    try {
        for (auto it = u.begin(); it != u.end(); ++it) {
            if (it.key() == QLatin1String("Login Name"))
                continue;
            if (it.key() == QLatin1String("Full Name")) {
                fullName = textOf(it.value());
            } else if (it.key() == QLatin1String("Password")) {
                rules.SetPassword(it.value().toString());
                rules.SetConfirmPassword(it.value().toString());
            } else {
                setField(rules.tblUsers, it.key(), it.value());
            }
        }
        const TRefusal refusal = rules.SaveUser(fullName, login);
        if (refusal.Refused())
            throw Exception(refusal.Text);
    } catch (...) {
        rules.Cancel();
        throw;
    }
    out(QStringLiteral("User %1 %2").arg(login.trimmed(), existing ? QStringLiteral("updated") : QStringLiteral("added")));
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

    dm.SetUserCode(kSeedUser); // the rows' "User Code" stamp
    for (const QJsonValue &p : root.value(QStringLiteral("partners")).toArray())
        seedPartner(p.toObject(), base);
    for (const QJsonValue &u : root.value(QStringLiteral("users")).toArray())
        seedUser(u.toObject());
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
