#include "processing/StoredMessageReader.h"

#include "data/BlobReader.h"

#include <algorithm>

namespace {

// Stored files are read in pieces of this size (tests lower it).
constexpr qint64 kPiece = 1 << 20;
qint64 g_piece = kPiece;

const QByteArrayView kUtf8Mark("\xEF\xBB\xBF");

// Blanks and byte-order marks before a file's first segment (Windows editors
// write a mark). Read on over piece edges, so a mark cut by one is read whole.
struct TLead {
    qint64 length = 0;
    bool mark = false; // a byte-order mark: the file is UTF-8
};

TLead MeasureLead(TBlobReader &file)
{
    TLead lead;
    const qint64 chunk = std::min<qint64>(g_piece, 4096); // a lead is mostly a few bytes
    while (lead.length < file.Size()) {
        const QByteArray piece = file.Read(lead.length, chunk);
        const qsizetype n = MessageLeadLength(piece, &lead.mark);
        lead.length += n;
        if (piece.isEmpty())
            break;
        if (n == piece.size())
            continue;
        // What stopped the lead may be a mark that the piece's end cut: read
        // again from its start.
        const QByteArrayView rest = QByteArrayView(piece).sliced(n);
        if (n > 0 && rest.size() < kUtf8Mark.size() && kUtf8Mark.startsWith(rest)
            && lead.length + rest.size() < file.Size())
            continue;
        break;
    }
    return lead;
}

} // namespace

TFileScan ScanStoredFile(TBlobReader *file)
{
    TFileScan scan;
    scan.header = true; // nothing to import is not a failure
    if (!file)
        return scan;
    const TBlobReader::TReadRun run(*file);
    const TLead lead = MeasureLead(*file);
    scan.bodyStart = lead.length;
    scan.mark = lead.mark;
    scan.empty = scan.bodyStart >= file->Size();
    scan.header = scan.empty || file->Read(scan.bodyStart, 3) == "MSH";
    QByteArray tail; // the last bytes of the previous piece: a line start may straddle two
    for (qint64 offset = 0; offset < file->Size(); offset += g_piece) {
        const QByteArray piece = file->Read(offset, g_piece);
        scan.nul = scan.nul || piece.contains('\0');
        if (!scan.header) {
            const QByteArray joined = tail + piece;
            scan.header = joined.contains("\rMSH") || joined.contains("\nMSH");
            tail = piece.right(3);
        }
    }
    return scan;
}

TMessageReader::TMessageReader(TBlobReader &file, qint64 start, bool mark) : m_file(file), m_pos(start)
{
    m_decoding.SetByteOrderMark(mark);
}

bool TMessageReader::Next(QByteArrayView &part)
{
    // A large part is read in many pieces, with nothing written between them.
    const TBlobReader::TReadRun run(m_file);
    if (m_off >= m_buf.size() && !Fill())
        return false;
    qsizetype searched = 1; // after m_off, where no later part can start
    for (;;) {
        const qsizetype at = NextMessageStart(m_buf, m_off + searched);
        if (at >= 0) {
            part = QByteArrayView(m_buf).sliced(m_off, at - m_off);
            m_off = at;
            break;
        }
        searched = std::max<qsizetype>(1, m_buf.size() - m_off - 2);
        if (!Fill()) {
            part = QByteArrayView(m_buf).sliced(m_off);
            m_off = m_buf.size();
            break;
        }
    }
    if (part.startsWith("MSH")) {
        const qsizetype cr = part.indexOf('\r');
        const qsizetype lf = part.indexOf('\n');
        const qsizetype end = cr < 0 ? lf : (lf < 0 ? cr : std::min(cr, lf));
        m_decoding.AtHeader(QByteArrayView(part).first(end < 0 ? part.size() : end));
    }
    return true;
}

bool TMessageReader::NextPartWithin(qint64 bytes)
{
    const TBlobReader::TReadRun run(m_file);
    qsizetype searched = 1;
    if (m_off >= m_buf.size() && !Fill())
        return true;
    for (;;) {
        const qsizetype at = NextMessageStart(m_buf, m_off + searched);
        if (at >= 0)
            return at - m_off <= bytes;
        if (m_buf.size() - m_off > bytes)
            return false;
        searched = std::max<qsizetype>(1, m_buf.size() - m_off - 2);
        if (!Fill())
            return true; // the last part, and it is all read
    }
}

void TMessageReader::Release()
{
    if (m_off < g_piece)
        return; // small: dropped by the next fill
    m_buf = m_buf.sliced(m_off);
    m_off = 0;
}

bool TMessageReader::Fill()
{
    if (m_pos >= m_file.Size())
        return false;
    m_buf.remove(0, m_off); // the parts already given out
    m_off = 0;
    const QByteArray piece = m_file.Read(m_pos, g_piece);
    m_pos += piece.size();
    m_buf += piece;
    return !piece.isEmpty();
}

void SetImportPieceBytes(qint64 bytes)
{
    g_piece = bytes > 0 ? std::max<qint64>(bytes, 8) : kPiece;
}
