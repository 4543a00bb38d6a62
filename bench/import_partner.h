#pragma once
// What the import benches share: a link database made in a folder, with the
// partner "SUM" on the sample definition importing into a practice database,
// and their main.

#include "PracticeTestServer.h"
#include "bench_main.h"

#include "data/CreateHL7Data.h"
#include "data/TevixDataServices.h"
#include "data/dmHL7Server.h"

#include <functional>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

// main of an import bench: a base folder of its own, the practice server stopped at the end.
// release: what the benchmarks keep between runs, freed before the servers go.
inline int RunImportBenchmarks(int argc, char **argv, const std::function<void()> &release = {})
{
    QCoreApplication app(argc, argv);
    static QTemporaryDir home;
    qputenv("TEVIX_LINK_HOME", home.path().toUtf8());
    return RunBenchmarks(argc, argv, [&release] {
        if (release)
            release();
        TdcTevixDataServices::FreeInstance();
        PracticeTestServer::Shutdown();
    });
}
