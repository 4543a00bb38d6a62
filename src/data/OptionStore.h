#pragma once
// Program options kept as Property/Value text rows: the link database's
// ProgramOptions and the practice database's. One store serves both; where
// the two databases write a value differently, the format says how.

#include "core/Currency.h"
#include "core/TevixDateTime.h"

#include <QString>

#include <functional>

class TTable;

// How typed values become "Value" text where the two databases differ.
struct TOptionFormat {
    const char *Name;
    QString (*CurrencyText)(Currency value);
};

// Link database: money as plain decimal text, shortest form ("12.5").
const TOptionFormat &LinkOptionFormat();
// Practice database: money as the platform's floating-point text.
const TOptionFormat &PracticeOptionFormat();

// The texts both databases share.
QString OptionBooleanText(bool value);       // "T" or "F"
bool OptionBooleanValue(const QString &text); // true only for "T" in any letter case
QString OptionDateTimeText(TDateTime value);  // "yyyy-mm-dd hh:nn:ss.zzz"

class TOptionStore {
public:
    // The table's "By Property" index ignores letter case where the database
    // says so; the store searches on it and keeps it current.
    TOptionStore(TTable &table, const TOptionFormat &format);

    // A refused Edit of an existing row goes here instead of to the caller;
    // the set is then abandoned.
    void SetEditErrorHandler(std::function<void(const std::exception &)> handler) { m_editError = std::move(handler); }

    // Every accessor refuses a name longer than "Property" with a clear
    // error: it could never be stored whole.
    bool Find(const QString &name); // stands on the row when found
    bool Exists(const QString &name) { return Find(name); }
    // "Value" of the row, or empty text without a row.
    QString Value(const QString &name, bool *found = nullptr);
    // Edits the row, or appends one with "Property" in the caller's letter
    // case; sets "Value" and posts.
    void Set(const QString &name, const QString &value);

    bool GetBoolean(const QString &name, bool defaultValue);
    void SetBoolean(const QString &name, bool value) { Set(name, OptionBooleanText(value)); }
    // 0 without a row or with an empty value; text that does not convert raises.
    int GetInteger(const QString &name);
    void SetInteger(const QString &name, int value) { Set(name, QString::number(value)); }
    QString GetString(const QString &name) { return Value(name); }
    void SetString(const QString &name, const QString &value) { Set(name, value); }
    Currency GetCurrency(const QString &name);
    void SetCurrency(const QString &name, Currency value) { Set(name, m_format.CurrencyText(value)); }
    TDateTime GetDateTime(const QString &name);
    void SetDateTime(const QString &name, TDateTime value) { Set(name, OptionDateTimeText(value)); }

private:
    void CheckName(const QString &name);

    TTable &m_table;
    const TOptionFormat &m_format;
    std::function<void(const std::exception &)> m_editError;
};
