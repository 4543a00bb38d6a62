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
} // namespace

QSize TElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    const int full = fm.horizontalAdvance(OneLine(text()));
    return {qMin(full, fm.averageCharWidth() * kHintChars) + m.left() + m.right() + 2 * margin(),
            fm.height() + m.top() + m.bottom() + 2 * margin()};
}

QSize TElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {m.left() + m.right() + 2 * margin(), fm.height() + m.top() + m.bottom() + 2 * margin()};
}

QString TElidedLabel::ShownText() const
{
    const int width = contentsRect().width() - 2 * margin();
    const QString line = OneLine(text());
    const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, qMax(0, width));
    return shown == line ? text() : shown;
}

void TElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString line = OneLine(text());
    style()->drawItemText(&p, r, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          fontMetrics().elidedText(line, Qt::ElideRight, r.width()), foregroundRole());
}
