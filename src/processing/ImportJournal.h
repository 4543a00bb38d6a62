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
// The lines as JoinLog joins them when they fit in maxBytes (UTF-8); else
// their beginning and end, with a line between saying how much is left out.
QString StoredLog(const QStringList &lines, qint64 maxBytes);
