#pragma once
// Texts of drivers and libraries (libpq, curl, libssh) as one readable
// paragraph for the log, the status line and a box: their line breaks become
// sentence breaks, a wrapped sentence is joined again, and the empty "()"
// some drivers append is dropped.

#include <QString>

QString ReadableText(const QString &raw);
