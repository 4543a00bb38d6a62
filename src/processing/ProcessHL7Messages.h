#pragma once
// Import of one partner's received messages into its practice database.

#include <QString>

class TTable;

// The caller's status label and bar; null means none.
class IImportProgress {
public:
    virtual ~IImportProgress() = default;
    virtual void SetMaximum(int maximum) = 0;
    virtual void Step() = 0;
    virtual void SetCaption(const QString &text) = 0;
};

// partner stands on the partner's HL7Partner row and is left there.
// Returns true when the run ended normally; the polling pass ignores it.
bool ProcessPartnerMessages(TTable &partner, IImportProgress *progress);
