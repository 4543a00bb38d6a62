#pragma once
// The import's commit journal: a file's result waits in the link database
// while its practice transaction commits, and each practice transaction leaves
// a mark in the practice database.

#include "core/TevixException.h"

#include <QString>
#include <QStringList>

// A mark already there: the transaction that wrote it did these messages.
class EImportMarkTaken : public Exception {
public:
    using Exception::Exception;
};

// Whether commits are noted by the practice transaction's ID (measuring only).
bool ImportJournalByTransactionId();

QString JoinLog(const QStringList &lines);
