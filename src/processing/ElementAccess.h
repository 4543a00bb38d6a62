#pragma once
// Reading a received segment's values by element ID, with the partner's
// codes for sex, marital status, relationship and accident cause turned
// into the words and codes of the practice system.
//
// The getters keep no state; the import state inherits TElementAccess (or
// calls its static members) so importers read values the same way.

#include "engine/HL7Message.h"

#include <QString>
#include <QStringList>

class TElementAccess {
public:
    // The text of the repetition-th element with that ID (from 1), decoded
    // by its definition's data function; empty when there is no such element.
    static QString GetElementText(const THL7SegmentData &segment, const QString &elementID, int repetition = 1);
    // The texts of every element with that ID, in order (each repetition of a
    // field, empty ones included), decoded the same way.
    static QStringList GetElementTexts(const THL7SegmentData &segment, const QString &elementID);

    // The first element with that ID; 0 when there is none, and 0 when its
    // text is empty (an absent optional field). Any other text that is not a
    // whole number (or a number) raises EConvertError.
    static qint32 GetElementInteger(const THL7SegmentData &segment, const QString &elementID);
    static double GetElementFloat(const THL7SegmentData &segment, const QString &elementID);

    // The first element's date (0 when there is none or it holds no date);
    // an impossible date such as month 13 raises EConvertError.
    static TDateTime GetElementDate(const THL7SegmentData &segment, const QString &elementID);

    // Inbound decoding by data function: sex, marital status, relationship and
    // accident code are mapped; every other function gives the text as read.
    static QString DecodeDataFunction(TffuDataFunction dataFunction, const QString &text);

    // "F" Female, "M" Male; anything else empty.
    static QString DecodeSex(const QString &text);
    // One-letter codes to words (S, M, A, D, W, R, U); a word already decoded
    // comes back unchanged; anything else empty.
    static QString DecodeMaritalStatus(const QString &text);
    // Three-letter relationship of the insured to the patient to the practice
    // system's code: SEL 18, SPO 01, CHD 19, EME 20, UNK 21, DOM 53, OTH G8; else empty.
    static QString DecodeRelationship(const QString &text);
    // The text when it is a non-empty piece of "AA.EM.OA", otherwise "OA".
    static QString DecodeAccidentCode(const QString &text);

    // Outbound, the same pairs read the other way: a practice word or code
    // to the partner's code; anything outside the map gives the empty text.
    // "Married" M, "Registered Partner" R ...
    static QString EncodeMaritalStatus(const QString &word);
    // "18" SEL, "01" SPO, "G8" OTH ...
    static QString EncodeRelationship(const QString &code);
};
