#pragma once
// Directory listings of FTP servers: MLSD lines (exact, UTC) and LIST lines
// in the Unix and DOS layouts. Folders, links and "." names are left out.

#include "transfer/Transport.h"

#include <optional>

// One MLSD line ("fact=value;...; name"); nullopt when it is no file.
std::optional<TTransferEntry> ParseMlsdLine(const QByteArray &line);
// One LIST line; nowUtc (ms since 1970) gives the year of a "Jan  5 12:00"
// date. nullopt for folders, links, "total" lines and anything unreadable.
std::optional<TTransferEntry> ParseListLine(const QByteArray &line, qint64 nowUtc);
// Every file of a whole listing.
QVector<TTransferEntry> ParseListing(const QByteArray &text, bool mlsd, qint64 nowUtc);
