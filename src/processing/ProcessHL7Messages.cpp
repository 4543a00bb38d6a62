#include "processing/ProcessHL7Messages.h"

#include "core/TevixException.h"

bool ProcessPartnerMessages(TTable &, IImportProgress *)
{
    throw Exception(QStringLiteral("The import is not built yet."));
}
