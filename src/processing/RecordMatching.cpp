// Finding or creating practice records by the partner's identifier and by
// name, the guarded edit of existing rows, and the generators of new codes.

#include "processing/ProcessHL7Messages.h"

#include "core/Convert.h"
#include "data/PracticeFields.h"
#include "data/TevixDbValues.h"
#include "processing/CommonFunctions.h"
#include "processing/NameSearch.h"
#include "processing/NewCodes.h"
#include "processing/RecordKeys.h"

#include <QScopeGuard>
#include <QSqlQuery>

namespace P = PracticeSchema;

namespace {

// Formats a date as a four-digit year and two-digit month and day, zero-padded and joined by
// hyphens, for the birth-date condition of the name search. For example, month 3 is written "03".
QString DateLiteral(TDateTime value)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

} // namespace

// Only string fields are cut. A field that is not a string, or that the table definition lacks,
// leaves the value unchanged.
QString CutToField(TTable &table, const QString &fieldName, const QString &value)
{
    const TFieldDef *def = table.TableDef().FindField(fieldName);
    if (def && def->Type == TFieldType::String)
        return TevixDbValues::CutToWidth(value, def->Size);
    return value;
}

// Throws EMessageRefused, naming the HL7 element and the field's width, when storing the value
// would cut it. The throw is reached only when CutToField found a string field, so the Size read
// here belongs to an existing definition.
void TProcessHL7Messages::RequireWhole(TTable &table, const QString &fieldName, const QString &value,
                                       const QString &element)
{
    if (CutToField(table, fieldName, value) != value)
        throw EMessageRefused(ImportText::TooLong(element, value, table.TableDef().FindField(fieldName)->Size));
}

// The index is switched only when it differs, and it is switched before the length check, so a
// refused key still leaves the table on indexName.
bool FindByKey(TTable &table, const QString &indexName, const QString &fieldName, const QString &value)
{
    // An empty key would match every row whose field is empty.
    if (value.isEmpty())
        return false;
    if (table.IndexName() != indexName)
        table.SetIndexName(indexName);
    if (CutToField(table, fieldName, value) != value)
        return false;
    return table.FindKey({value});
}

// Returns an empty string for the same keys FindByKey refuses, so callers drop them. On a
// case-insensitive index both sides pass through the dialect's case fold, to compare as the index
// does.
QString KeyCondition(TTable &table, const QString &indexName, const QString &fieldName, const QString &value)
{
    if (value.isEmpty() || CutToField(table, fieldName, value) != value)
        return QString();
    const TSqlDialect &dialect = table.Database().Dialect();
    const TIndexDef *index = table.TableDef().FindIndex(indexName);
    const QString column = dialect.QuoteIdentifier(fieldName);
    const QString literal = QLatin1Char('\'') + EscapeSQLQuotes(value) + QLatin1Char('\'');
    if (index && index->CaseInsensitive)
        return dialect.CaseFold(column) + QStringLiteral(" = ") + dialect.CaseFold(literal);
    return column + QStringLiteral(" = ") + literal;
}

// Builds one "SELECT 1" per usable key, joins them with UNION ALL, and limits the whole union to
// one row. When every key is refused, it returns false without running any statement. The query
// runs apart from the table's cursor, and finish releases it at once.
bool AnyKeyExists(TTable &table, const QList<TKeySearch> &keys)
{
    const TSqlDialect &dialect = table.Database().Dialect();
    QStringList selects;
    for (const TKeySearch &key : keys) {
        const QString condition = KeyCondition(table, key.Index, key.Field, key.Value);
        if (!condition.isEmpty())
            selects << QStringLiteral("SELECT 1 FROM ") + dialect.QuoteTableName(table.TableName())
                           + QStringLiteral(" WHERE ") + condition;
    }
    if (selects.isEmpty())
        return false;
    QSqlQuery q = table.Database().RunText(selects.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" LIMIT 1"));
    const bool found = q.next();
    q.finish();
    return found;
}

// Returns no spellings when there is no case-folding mapping, when the field is not on a
// case-blind index, or when the key "table|field" is listed as having its own collation. In those
// cases the name search uses only its UPPER comparison.
QStringList TProcessHL7Messages::NameSpellings(TTable &table, const QString &field, const QString &literal) const
{
    if (!m_caseFolding.Mapping || !NameSearch::CaseBlindIndexed(table.TableDef(), field)
        || m_caseFolding.OwnCollation.contains(table.TableName() + QLatin1Char('|') + field))
        return {};
    return NameSearch::Spellings(*m_caseFolding.Mapping, literal);
}

// Returns true with the table in edit state. If the row is locked or changed elsewhere, it logs,
// marks the message skipped and returns false. Any other database error propagates.
bool TProcessHL7Messages::GuardedEdit(TTable &table, const std::function<QString()> &cannotEditText)
{
    try {
        table.Edit();
        return true;
    } catch (const EDatabaseError &e) {
        if (!e.isRecordLocked() && !e.isRecordChanged())
            throw;
        LogLine(cannotEditText());
        FSkipMessage = true;
        return false;
    }
}

// Finds the record by the partner's ID, or else by name through one SQL search. A single match is
// edited when editing is allowed, and no match appends a new row. Have means the encounter may use
// Code; New and Written tell whether a row was created and stored.
TMatchResult TProcessHL7Messages::MatchRecord(const TRecordKind &kind, const THL7SegmentData &segment,
                                              const QString &id)
{
    TMatchResult result;
    TTable &t = *kind.Table;
    bool write = false;
    // A kind that is not subject to FAllowDataEdit is always edited.
    const bool mayEdit = FAllowDataEdit || !kind.AllowDataEditApplies;
    auto cannotEdit = [&kind, &t]() { return kind.CannotEditText(t); };

    if (FindByKey(t, QStringLiteral("By HL7 ID"), P::Patient::HL7ID, id)) {
        // A row without a Code belongs to nobody: the partner's ID must be
        // given to the right record by hand.
        if (t.FieldByName(P::Patient::Code).AsString().trimmed().isEmpty()) {
            LogLine(kind.Label + ImportText::NoCodeOnFoundRecord + QStringLiteral(": \"") + id + QStringLiteral("\""));
            LogLine(kind.WhatToDoText(id));
            FSkipMessage = true;
            return result;
        }
        result.Have = true;
        if (mayEdit) {
            // A row whose edit is refused still counts as matched: its code is returned without
            // writing, and GuardedEdit has already marked the message skipped.
            if (!GuardedEdit(t, cannotEdit)) {
                result.Code = t.FieldByName(P::Patient::Code).AsString();
                return result;
            }
            write = true;
        }
    } else {
        const QString last = NameCase(GetElementText(segment, kind.LastElement));
        const QString first = kind.FirstElement.isEmpty() ? QString() : NameCase(GetElementText(segment, kind.FirstElement));
        const QString middle = kind.MiddleElement.isEmpty() ? QString() : NameCase(GetElementText(segment, kind.MiddleElement));
        // 0 means no birth date, and the search adds the birth condition only when birth > 0.
        const TDateTime birth = kind.BirthElement.isEmpty() ? 0 : GetElementDate(segment, kind.BirthElement);
        // A person with both last and first name blank skips the message. A non-person with an
        // empty name returns no match silently, without a log line or a skip.
        if (kind.IsPerson) {
            if (last.trimmed().isEmpty() && first.trimmed().isEmpty()) {
                LogLine(kind.BlankNameText);
                FSkipMessage = true;
                return result;
            }
        } else if (last.isEmpty()) {
            return result;
        }

        // Each name as the row would store it: a name cut to its field finds
        // the row that an earlier message made from it. Both sides go through
        // the database's UPPER, so letters beyond a-z compare as the database
        // folds them in the stored name (Müller finds the Müller it stored).
        // Beside it, the spellings of the name on the case-blind index, so the
        // search reads a few rows, not the table.
        const QString nameFields[3] = {kind.IsPerson ? P::Patient::LastName : P::Insurance::Name,
                                       kind.IsPerson ? P::Patient::FirstName : P::Insurance::Street1,
                                       P::Patient::MiddleName};
        const QString names[3] = {last, first, kind.IsPerson ? middle : QString()};
        QStringList where;
        QString lastLiteral;
        int combinations = 1;
        // The last name is always compared; an empty first or middle name adds no condition. Index
        // spellings are added while their product stays within NameSearch::MaxCombinations. With a
        // limit of 10, for example, 4 last-name spellings pass, but 3 first-name spellings would
        // make 12, so the first name gets only its UPPER comparison.
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && names[i].isEmpty())
                continue;
            const QString literal = UpperCaseAZ(CutToField(t, nameFields[i], names[i]));
            if (i == 0)
                lastLiteral = literal;
            QString line = i == 0 ? QStringLiteral("WHERE ") : QStringLiteral("AND ");
            const QStringList spellings = NameSpellings(t, nameFields[i], literal);
            if (!spellings.isEmpty() && combinations * spellings.size() <= NameSearch::MaxCombinations) {
                combinations *= int(spellings.size());
                line += NameSearch::IndexCondition(t.Database().Dialect(), nameFields[i], spellings)
                        + QStringLiteral(" AND ");
            }
            where << line + QStringLiteral("UPPER(\"") + nameFields[i] + QStringLiteral("\") = UPPER('")
                         + EscapeSQLQuotes(literal) + QStringLiteral("')");
        }
        if (kind.IsPerson && birth > 0)
            where << QStringLiteral("AND \"Birth Date\" = '") + DateLiteral(birth) + QStringLiteral("'");
        // The tail of the query, shared by the first search and the locked re-search so that both
        // compare the same way.
        const QString rows = QStringLiteral("\"Code\" FROM ") + kind.SearchTable + u'\n' + where.join(u'\n');
        TQuery &q = *qrySearchByName;
        q.Close();
        q.ClearSQL();
        q.AddSQL(QStringLiteral("SELECT ") + rows);
        q.Open();
        int matches = q.RecordCount();
        // A code is kept only for exactly one match, since 0 or several give nothing to use.
        QString matchedCode = matches == 1 ? q.Fields(0).AsString() : QString();
        q.Close();

        if (matches == 0 && !m_newRecordLocked) {
            // Another session may be making the same record: wait until it
            // is done (its lock, on the partner's ID and on the name as this
            // search compares it), then look again by both in one statement,
            // so that it is not made twice.
            QList<std::pair<QString, QString>> keys;
            // An empty ID adds no ID lock, and the name lock alone serialises the creation.
            if (!id.isEmpty())
                keys.append({QStringLiteral("id"), id});
            LockNewRecord(t, keys, {NewRecordNameLock(t.TableName(), lastLiteral)});
            m_newRecordLocked = true;
            const auto unlock = qScopeGuard([this] { m_newRecordLocked = false; });
            const QString byId = KeyCondition(t, QStringLiteral("By HL7 ID"), P::Patient::HL7ID, id);
            q.ClearSQL();
            if (!byId.isEmpty())
                q.AddSQL(QStringLiteral("SELECT 'id', \"Code\" FROM ") + t.Database().Dialect().QuoteTableName(t.TableName())
                         + QStringLiteral(" WHERE ") + byId + QStringLiteral(" UNION ALL"));
            q.AddSQL(QStringLiteral("SELECT 'name', ") + rows);
            q.Open();
            bool foundById = false;
            matches = 0;
            // Rows tagged 'id' come from the ID search, and the rest are name matches. Only the
            // first name match's code is kept.
            for (q.First(); !q.Eof(); q.Next()) {
                if (q.Fields(0).AsString() == QLatin1String("id")) {
                    foundById = true;
                } else if (++matches == 1) {
                    matchedCode = q.Fields(1).AsString();
                }
            }
            q.Close();
            if (foundById)
                return MatchRecord(kind, segment, id);
            if (matches != 1)
                matchedCode.clear();
        }

        if (matches > 1) {
            LogLine(kind.MoreThanOneText(first, last));
            LogLine(kind.WhatToDoText(id));
            FSkipMessage = true;
            return result;
        }
        if (matches == 1) {
            // The row went away or has no code: the partner's ID must be set by hand.
            if (!FindByKey(t, QStringLiteral("By Code"), P::Patient::Code, matchedCode)) {
                LogLine(kind.WhatToDoText(id));
                FSkipMessage = true;
                return result;
            }
            result.Have = true;
            if (mayEdit) {
                if (!GuardedEdit(t, cannotEdit)) {
                    result.Code = t.FieldByName(P::Patient::Code).AsString();
                    return result;
                }
                // A match without the partner's ID keeps the stored one.
                if (!id.isEmpty()) {
                    // Refused only after Edit has started, when the ID does not fit the field.
                    RequireWhole(t, P::Patient::HL7ID, id, kind.IdElement);
                    t.FieldByName(P::Patient::HL7ID).SetAsString(kind.UpperIdOnNameMatch ? UpperCaseAZ(id) : id);
                }
                write = true;
            }
        } else {
            // Checked before Append, so a refused message leaves no pending insert.
            RequireWhole(t, P::Patient::HL7ID, id, kind.IdElement);
            result.Have = true;
            t.Append();
            t.FieldByName(P::Patient::HL7ID).SetAsString(kind.UpperIdOnNew ? UpperCaseAZ(id) : id);
            if (kind.InsertDefaults)
                kind.InsertDefaults(t);
            write = true;
            result.New = true;
        }
    }

    // FSkipMessage may have been set earlier in the message. In that case the pending edit or
    // insert is dropped, and a new row, never stored, is not reported as matched.
    if (write && FSkipMessage) {
        t.Cancel();
        if (result.New)
            result.Have = false;
        write = false;
    }
    // FieldMap and DateModified apply to every write. Phones are set only on existing rows before
    // Post, and new rows are stored through PostNewRecord. Any exception cancels the row and
    // propagates.
    if (write) {
        try {
            if (kind.FieldMap)
                kind.FieldMap(t, segment);
            t.FieldByName(P::Patient::DateModified).SetAsDateTime(ServerNow());
            if (!result.New) {
                if (kind.Phones)
                    kind.Phones(t, segment);
                t.Post();
            } else if (!PostNewRecord(kind, t, segment)) {
                // No work-list entry and no phone for a row that cannot be stored.
                const QString label = kind.NewRowLabel ? kind.NewRowLabel(t) : QString();
                t.Cancel();
                LogLine(ImportText::NoCodeForNewRecord + label);
                FSkipMessage = true;
                result.Have = false;
                result.New = false;
                return result;
            }
        } catch (...) {
            CancelQuietly(t);
            throw;
        }
        result.Written = true;
    }
    if (result.Have)
        result.Code = t.FieldByName(P::Patient::Code).AsString();
    return result;
}

// ---------------------------------------------------------------------------
// Kinds

TRecordKind TProcessHL7Messages::PersonKind(const QString &label, TTable &table, const QString &searchTable)
{
    // The defaults shared by every person kind. Each caller replaces the texts and callbacks that
    // differ.
    TRecordKind kind;
    kind.Label = label;
    kind.Table = &table;
    kind.SearchTable = searchTable;
    kind.IsPerson = true;
    kind.BlankNameText = label + QStringLiteral(" name is blank");
    // Produces "Label: First Last (Code) cannot be edited." from the row that refused the edit.
    kind.CannotEditText = [label](TTable &t) {
        return label + QStringLiteral(": ") + t.FieldByName(P::Patient::FirstName).AsString() + QStringLiteral(" ")
               + t.FieldByName(P::Patient::LastName).AsString() + QStringLiteral(" (")
               + t.FieldByName(P::Patient::Code).AsString() + QStringLiteral(") cannot be edited.");
    };
    kind.MoreThanOneText = [](const QString &first, const QString &last) {
        return QStringLiteral("There is more than one record matching: ") + first + QStringLiteral(" ") + last;
    };
    kind.WhatToDoText = [](const QString &id) { return ImportText::WhatToDo(QStringLiteral("patient"), id); };
    kind.NewRowLabel = [](TTable &t) {
        return t.FieldByName(P::Patient::LastName).AsString() + QStringLiteral(", ")
               + t.FieldByName(P::Patient::FirstName).AsString() + QStringLiteral(" ")
               + t.FieldByName(P::Patient::MiddleName).AsString();
    };
    return kind;
}

void CancelQuietly(TTable &table)
{
    // Only a pending edit or insert is cancelled. Any std::exception thrown by Cancel is
    // swallowed, so the caller's first error is the one that propagates.
    if (table.State() != TDataSetState::Edit && table.State() != TDataSetState::Insert)
        return;
    try {
        table.Cancel();
    } catch (const std::exception &) {
        // The row is re-read after the rollback; the state is already Browse.
    }
}
