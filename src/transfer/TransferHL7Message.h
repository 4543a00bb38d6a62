#pragma once
// Transfer of one partner's message files: outgoing rows are sent, incoming
// files are stored as received messages and removed at their source.

#include <QString>

class TTable;

enum TmTransportMode { mtmNone, mtmFTP, mtmSFTP, mtmFolder };

// "FTP", "SFTP", "Folder" (any letter case); anything else mtmNone.
TmTransportMode TransportModeFromText(const QString &text);

// The caller's status label and bar (the main window's panel); null means none.
class ITransferProgress {
public:
    virtual ~ITransferProgress() = default;
    virtual void SetCaption(const QString &text) = 0;
    virtual void SetMaximum(int maximum) = 0;
    virtual void SetPosition(int position) = 0;
    virtual void Hide() = 0;
    virtual void SetBusy(bool busy) = 0; // busy cursor on or off
};

// partner stands on the partner's HL7Partner row and is left there.
// Returns the job's result; the polling pass ignores it.
bool TransferPartnerMessages(TTable &partner, ITransferProgress *panel, bool testMode);
