/*
 * Draws a QLabel's text on one line, fitting it to the width by dropping or eliding marked parts
 * instead of wrapping. SetParts records the ranges and Fitted computes the string drawn at a given
 * width. paintEvent and ShownText both go through Fitted, so what is reported matches what is
 * painted. The size hints stay small and leave the label's width to the layout.
 */
#include "app/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace {
// Line ends would make a second line; they read as blanks.
QString OneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Room for a few words; the layout gives it the rest.
constexpr int kHintChars = 12;
// Of a part that gives way, at least its first characters stay.
constexpr int kKeptChars = 12;
} // namespace

void TElidedLabel::SetParts(qsizetype dropLength, qsizetype cutFrom, qsizetype cutLength)
{
    m_dropLength = dropLength;
    m_cutFrom = cutFrom;
    m_cutLength = cutLength;
    update();
}

QSize TElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    const int full = fm.horizontalAdvance(OneLine(text()));
    // The hint asks for at most 12 average characters: with 7-pixel characters a long text hints
    // 84 pixels plus margins, and a short text hints its own width.
    return {qMin(full, fm.averageCharWidth() * kHintChars) + m.left() + m.right() + 2 * margin(),
            fm.height() + m.top() + m.bottom() + 2 * margin()};
}

QSize TElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    // No text width at all: the label may shrink to its margins, but never below one line's
    // height.
    return {m.left() + m.right() + 2 * margin(), fm.height() + m.top() + m.bottom() + 2 * margin()};
}

QString TElidedLabel::Fitted(int width) const
{
    const QFontMetrics fm = fontMetrics();
    const QString all = text();
    const QString line = OneLine(all);
    if (fm.horizontalAdvance(line) <= width)
        return line;
    // Parts out of range are ignored: a drop longer than the text counts as none, and a cut that
    // starts inside the lead or runs past the end turns cutting off.
    const qsizetype drop = m_dropLength > 0 && m_dropLength <= all.size() ? m_dropLength : 0;
    const bool hasCut = m_cutFrom >= drop && m_cutLength > 0 && m_cutFrom + m_cutLength <= all.size();
    if (!hasCut) {
        const QString rest = OneLine(all.mid(drop));
        // Without a cut part, the text after the lead is shown if it fits whole; otherwise the
        // full line is elided at the right.
        return fm.elidedText(drop > 0 && fm.horizontalAdvance(rest) <= width ? rest : line, Qt::ElideRight,
                             qMax(0, width));
    }

    const QString head = OneLine(all.left(drop));
    const QString before = OneLine(all.mid(drop, m_cutFrom - drop));
    const QString cut = OneLine(all.mid(m_cutFrom, m_cutLength));
    const QString after = OneLine(all.mid(m_cutFrom + m_cutLength));
    // The part's start, and an ellipsis when more of it follows.
    const QString kept = cut.size() > kKeptChars ? cut.left(kKeptChars) + QChar(0x2026) : cut;
    const int keptWidth = fm.horizontalAdvance(kept);
    const int around = fm.horizontalAdvance(before) + fm.horizontalAdvance(after);
    // Tried first with the lead and then without it; the cut part is elided at its end into the
    // room left, provided its kept start fits.
    for (const QString &lead : {head, QString()}) {
        const int room = width - around - fm.horizontalAdvance(lead);
        if (room >= keptWidth)
            return lead + before + fm.elidedText(cut, Qt::ElideRight, room) + after;
    }
    // The part keeps its start; what stands before it gives way from its own start.
    const int room = width - keptWidth - fm.horizontalAdvance(after);
    // Left-eliding is used only when more than an ellipsis fits; otherwise the kept start and what
    // follows are elided from the right.
    if (room > fm.horizontalAdvance(QString(QChar(0x2026))))
        return fm.elidedText(before, Qt::ElideLeft, room) + kept + after;
    return fm.elidedText(kept + after, Qt::ElideRight, qMax(0, width));
}

QString TElidedLabel::ShownText() const
{
    const QString shown = Fitted(contentsRect().width() - 2 * margin());
    // When nothing was cut, the original text with its line ends is returned, so Elided() reports
    // false.
    return shown == OneLine(text()) ? text() : shown;
}

void TElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&p, r, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), Fitted(r.width()),
                          foregroundRole());
}
