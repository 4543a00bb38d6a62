#pragma once
// The link data module over a link database in a folder of the test's own.

#include "core/TevixException.h"
#include "core/TevixPaths.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"

#include <QDir>

#include <memory>

// fresh: the folder is emptied (made when missing) and new link tables are
// created in it first; otherwise what is there is opened.
inline std::unique_ptr<TDataServicesHL7> OpenLinkData(const QString &folder, bool fresh = true)
{
    if (fresh) {
        QDir(folder).removeRecursively();
        if (!ForceFolder(folder))
            throw Exception(QStringLiteral("Cannot make the folder %1").arg(folder));
        CreateHL7Tables(folder);
    }
    auto dm = std::make_unique<TDataServicesHL7>();
    dm->SetDirectory(folder);
    dm->OpenTables();
    return dm;
}
