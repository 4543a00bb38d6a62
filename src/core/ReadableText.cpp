#include "core/ReadableText.h"

#include <QStringList>

namespace {
bool endsSentence(const QString &text)
{
    static const QString marks = QStringLiteral(".!?:;");
    return !text.isEmpty() && marks.contains(text.back());
}

// libpq indents its follow-up lines and wraps long sentences: a line that
// begins in lower case goes on with the sentence before it.
bool continues(const QString &line)
{
    return !line.isEmpty() && line.front().isLower();
}
} // namespace

QString ReadableText(const QString &raw)
{
    QString text = raw;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.simplified();
        // An empty error-code slot: "()" alone or at the end of a line.
        while (line.endsWith(QLatin1String("()")))
            line = line.chopped(2).trimmed();
        if (line.isEmpty())
            continue;
        if (!out.isEmpty()) {
            if (!continues(line) && !endsSentence(out))
                out += QLatin1Char('.');
            out += QLatin1Char(' ');
        }
        out += line;
    }
    return out;
}
