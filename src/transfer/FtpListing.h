#pragma once
// Directory listings of FTP servers: MLSD lines (exact, UTC) and LIST lines
// in the Unix and DOS layouts. Folders, links and "." names are left out.

#include "transfer/Transport.h"

#include <optional>

// One MLSD line ("fact=value;...; name"); nullopt when it is no file.
// leftOut (when given) gets "name (why)" for an entry not collected.
std::optional<TTransferEntry> ParseMlsdLine(const QByteArray &line, QString *leftOut = nullptr);
// One LIST line; nowUtc (ms since 1970) gives the year of a "Jan  5 12:00"
// date. nullopt for folders, links, "total" lines and anything unreadable.
std::optional<TTransferEntry> ParseListLine(const QByteArray &line, qint64 nowUtc, QString *leftOut = nullptr);
// Every file of a whole listing; leftOut gets each entry not collected.
QVector<TTransferEntry> ParseListing(const QByteArray &text, bool mlsd, qint64 nowUtc, QStringList *leftOut = nullptr);
