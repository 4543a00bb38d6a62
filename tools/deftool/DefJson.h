#pragma once
// Readable form of a definition document: JSON with the model's own field
// names and the enumerations' code names ("hdtDTM", "hdsSystem", "ffuSex").
// Fields left out take the constructors' defaults. See README.md beside this file.

#include "core/TevixException.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class THL7MessageList;

// A JSON definition that cannot be used; the text names the line or the field.
class EDefinitionJsonError : public Exception {
public:
    using Exception::Exception;
};

// Reads a JSON definition into aDoc (which should be empty). Raises
// EDefinitionJsonError. Doubtful but usable content (element positions that
// disagree with the element ID) is reported in warnings.
void DefinitionFromJson(const QByteArray &json, THL7MessageList &aDoc, QStringList *warnings = nullptr);

// Writes aDoc as JSON, one element per line. Without full, fields that hold
// their defaults are left out.
QByteArray DefinitionToJson(const THL7MessageList &aDoc, bool full = false);

// Code names of the enumerations, indexed by ordinal.
const QStringList &DataTypeCodeNames();
const QStringList &DataSourceCodeNames();
const QStringList &OptionalityCodeNames();
const QStringList &FieldCompSubTypeCodeNames();
const QStringList &DataFunctionCodeNames();
const QStringList &SegmentRepeatCodeNames();
const QStringList &SendActionCodeNames();
