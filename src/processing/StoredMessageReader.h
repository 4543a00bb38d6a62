#pragma once
// Reading of a stored file: what one look over it tells, and its messages one
// at a time.

#include "engine/HL7Message.h"

#include <QByteArray>
#include <QByteArrayView>

class TBlobReader;

// What one look over a stored file tells before its import.
struct TFileScan {
    bool nul = false;     // a NUL byte anywhere
    bool header = false;  // a segment line that begins with MSH
    qint64 bodyStart = 0; // after the lead
    bool mark = false;    // the lead holds a byte-order mark
    bool empty = true;    // nothing but the lead
};

TFileScan ScanStoredFile(TBlobReader *file);

// The messages of a stored file, one at a time: a part runs from a line that
// begins with MSH to the next such line; lines before the first MSH are a part
// of their own. The file is read a piece at a time and only the current
// message is ever parsed, so memory follows the largest message, not the file.
// The reader also follows what the file declares of its characters: a
// byte-order mark in its lead, and each message's MSH-18, also of the parts an
// earlier pass stored and that are passed over now.
class TMessageReader {
public:
    // mark: the file's lead holds a byte-order mark.
    TMessageReader(TBlobReader &file, qint64 start, bool mark);
    // The part stays valid until the next call of Next, NextPartWithin or Release.
    bool Next(QByteArrayView &part);
    // Whether the next part (if any) is at most this many bytes; reads no
    // more than that far ahead.
    bool NextPartWithin(qint64 bytes);
    // How the part last given is read.
    THL7TextDecoding &Decoding() { return m_decoding; }
    // The part last given is read: a large one need not be held while its
    // message is imported.
    void Release();

private:
    bool Fill();

    TBlobReader &m_file;
    qint64 m_pos;
    QByteArray m_buf;
    qsizetype m_off = 0;
    THL7TextDecoding m_decoding;
};

// Stored files are read in pieces of this many bytes (tests use small pieces,
// at least 8); 0 restores the default.
void SetImportPieceBytes(qint64 bytes);
