/*
 * Reads and writes options through a TTable positioned on its "By Property" index. Every accessor
 * goes through Find, which checks the name against the width of "Property" before searching. The
 * typed getters convert the "Value" text that Value returns. Set edits the found row or appends
 * one, and cancels the table on any failure. The two formats differ only in how money becomes
 * text.
 */
#include "data/OptionStore.h"
#include "data/TevixDb.h"
#include "core/Convert.h"
#include "core/DateTimeText.h"

namespace {
const QString kProperty = QStringLiteral("Property");
const QString kValue = QStringLiteral("Value");
const QString kByProperty = QStringLiteral("By Property");

QString decimalText(Currency value)
{
    return value.toString();
}

QString floatText(Currency value)
{
    return FloatToStr(value.toDouble());
}
} // namespace

const TOptionFormat &LinkOptionFormat()
{
    // A function-local static returns the same object on each call, so a store can keep a
    // reference to it.
    static const TOptionFormat format{"link", decimalText};
    return format;
}

const TOptionFormat &PracticeOptionFormat()
{
    static const TOptionFormat format{"practice", floatText};
    return format;
}

QString OptionBooleanText(bool value)
{
    return value ? QStringLiteral("T") : QStringLiteral("F");
}

bool OptionBooleanValue(const QString &text)
{
    // Only "T" or "t" is true; "1", "True" and empty text read as false.
    return text.compare(QLatin1String("T"), Qt::CaseInsensitive) == 0;
}

QString OptionDateTimeText(TDateTime value)
{
    // Milliseconds kept, so the value reads back as it was written.
    return DateTimeText(value);
}

TOptionStore::TOptionStore(TTable &table, const TOptionFormat &format) : m_table(table), m_format(format) {}

void TOptionStore::CheckName(const QString &name)
{
    const int width = m_table.FieldByName(kProperty).Size();
    // A width of 0 sets no limit. Example: width 20 and a 25-character name raise with the first
    // 20 characters and an ellipsis.
    if (width > 0 && name.size() > width)
        // The echo is cut too: a name may be any length, an error line should not.
        throw EDatabaseError(QStringLiteral("The option name \"%1\u2026\" is longer than %2 characters")
                                 .arg(name.left(width), QString::number(width)));
}

bool TOptionStore::Find(const QString &name)
{
    if (m_table.IndexName().compare(kByProperty, Qt::CaseInsensitive) != 0)
        m_table.SetIndexName(kByProperty);
    CheckName(name);
    return m_table.FindKey({name});
}

QString TOptionStore::Value(const QString &name, bool *found)
{
    const bool there = Find(name);
    if (found)
        *found = there;
    return there ? m_table.FieldByName(kValue).AsString() : QString();
}

void TOptionStore::Set(const QString &name, const QString &value)
{
    if (Find(name)) {
        try {
            m_table.Edit();
        } catch (const std::exception &e) {
            // Without a handler the refusal reaches the caller; with one, the handler gets it and
            // nothing is written.
            if (!m_editError)
                throw;
            m_editError(e);
            return;
        }
    } else {
        m_table.Append();
    }
    try {
        // Only an appended row gets the name, so an edited row keeps its stored "Property" and
        // letter case.
        if (m_table.State() == TDataSetState::Insert)
            m_table.FieldByName(kProperty).SetAsString(name);
        m_table.FieldByName(kValue).SetAsString(value);
        m_table.Post();
    } catch (...) {
        // Cancel takes the table out of edit or insert state before the error goes on.
        m_table.Cancel();
        throw;
    }
}

bool TOptionStore::GetBoolean(const QString &name, bool defaultValue)
{
    bool found = false;
    const QString value = Value(name, &found);
    // A row whose value is not "T" reads as false, not as the default.
    return found ? OptionBooleanValue(value) : defaultValue;
}

int TOptionStore::GetInteger(const QString &name)
{
    const QString value = Value(name).trimmed();
    return value.isEmpty() ? 0 : StrToInt(value);
}

Currency TOptionStore::GetCurrency(const QString &name)
{
    const QString value = Value(name).trimmed();
    if (value.isEmpty())
        return Currency();
    // Floating-point text ("1E-5") as another program may have written it.
    Currency amount;
    // Exact decimal text is tried first; only text it rejects goes through floating point.
    return Currency::tryFromString(value, amount) ? amount : Currency::fromDouble(StrToFloat(value));
}

TDateTime TOptionStore::GetDateTime(const QString &name)
{
    const QString value = Value(name).trimmed();
    if (value.isEmpty())
        return 0;
    return DateTimeFromText(value);
}
