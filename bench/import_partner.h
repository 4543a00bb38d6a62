#pragma once
// The import benches' link database: made in a folder, with the partner "SUM"
// on the sample definition, importing into a practice database.

#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"

#include <QFile>

#include <memory>

inline std::unique_ptr<TDataServicesHL7> OpenLinkWithSamplePartner(const QString &folder, const QString &alias)
{
    CreateHL7Tables(folder);
    auto link = std::make_unique<TDataServicesHL7>();
    link->SetDirectory(folder);
    link->OpenTables();
    QFile def(QStringLiteral(TEVIX_BINARY_DIR "/samples/definitions/summit-rehab.hl7"));
    if (!def.open(QIODevice::ReadOnly))
        qFatal("no sample definition at %s", qPrintable(def.fileName()));
    TTable &p = link->tblPartner;
    p.Append();
    p.FieldByName(QStringLiteral("Code")).SetAsString(QStringLiteral("SUM"));
    p.FieldByName(QStringLiteral("Name")).SetAsString(QStringLiteral("Summit Rehab"));
    p.FieldByName(QStringLiteral("Data Name")).SetAsString(alias);
    p.FieldByName(QStringLiteral("Message Definition")).SetAsBytes(def.readAll());
    p.Post();
    return link;
}
