#pragma once
// Engine internals shared by the data and text parts: delimiter characters
// and the escaping of HL7 delimiters.

#include "engine/HL7Message.h"

namespace hl7 {

// The one-character delimiters of a message definition. A delimiter text
// longer than one character acts by its first character; an empty one never
// matches (NoChar).
constexpr int NoChar = -1;

struct Delims {
    int fd = '|';
    int cd = '^';
    int sd = '&';
    int rd = '~';
    int esc = '\\';

    static Delims of(const THL7MessageDef *def);
};

// Escapes the escape character and the four delimiters as \E\ \F\ \S\ \T\ \R\.
QString escape(const QString &text, const Delims &d);
// One left-to-right pass that turns \F\ \S\ \T\ \R\ \E\ back into their characters;
// any other backslash stays as it is.
QString unescape(QStringView text, const Delims &d);
// Appends text without characters of code 0..32 at both ends, escaped with d
// (as it stands when d is null).
void appendEscaped(QString &out, const QString &text, const Delims *d);
// Without characters of code 0..32 at both ends.
QString trimControl(const QString &text);

// Bytes the calling thread keeps between parses (read buffer, delimiter
// positions, field index), for tests of what a large input leaves behind.
size_t ParseBuffersHeld();

} // namespace hl7
