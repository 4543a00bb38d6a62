#pragma once
// Transfer of one partner's message files: outgoing rows are sent, incoming
// files are stored as received messages and removed at their source.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TTable;

enum TmTransportMode : int { mtmNone, mtmFTP, mtmSFTP, mtmFolder };

// "FTP", "SFTP", "Folder", compared exactly (letter case included); anything else mtmNone.
TmTransportMode TransportModeFromText(const QString &text);

// Why a partner's transfer cannot run; the editor's test and the viewer say it alike.
inline QString DefinitionNotSetText(const QString &partnerName)
{
    return QStringLiteral("The message definition for %1 is not set.").arg(partnerName);
}
inline const QString NoTransportText = QStringLiteral("No message transport is specified in the HL7 Partner record");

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

// The transfers of one polling pass. While a round lives, TakeFirstLook
// lists a partner's inbound folder ahead of its transfer, and that transfer
// takes its second look from there: a pass that looks at every partner first
// waits once for files to settle, not once per partner. A transfer outside a
// round (the partner editor's test, a single transfer) looks twice itself.
class TTransferRound {
public:
    TTransferRound();
    ~TTransferRound();
    TTransferRound(const TTransferRound &) = delete;
    TTransferRound &operator=(const TTransferRound &) = delete;
};
// The first look of the partner the cursor stands on, kept by the current
// round for that partner's transfer; nothing outside a round or for a
// partner whose transfer cannot run. A remote partner's server is reached
// for it (its trust prompts may be shown here).
void TakeFirstLook(TTable &partner);

// Why the latest transfer ended "Transfer has failed!": the last failure it
// logged; empty when it worked or could not run (tests set it too).
QString &LastTransferFailure();

// The visible window of a test transfer. The program installs the real
// window; without one a test transfer runs at once, unseen.
class ITransferWindow {
public:
    virtual ~ITransferWindow() = default;
    // Its label and bar.
    virtual ITransferProgress &Progress() = 0;
    // A line of the transfer log (the caption comes through Progress()).
    virtual void AddLogLine(const QString &line) = 0;
    virtual void ClearLog() = 0;
    // Shows the window modally; calls start once, about a second after it is
    // shown, unless the user closed it first; returns when it is closed.
    virtual void Run(const std::function<void()> &start) = 0;
};

class ITransferWindowFactory {
public:
    virtual ~ITransferWindowFactory() = default;
    virtual std::unique_ptr<ITransferWindow> Create() = 0;
};
// The installed maker of test windows, or null (none).
ITransferWindowFactory *TransferWindowFactory();
void SetTransferWindowFactory(ITransferWindowFactory *factory);

// Points of the job where a test may stop the process or act as the
// partner: "stored" (a row posted as "Receiving"), "deleted" (its file
// deleted at the source), "uploaded" (a file put, its row not yet "Sent")
// and "reading" (a listed file about to be read). Null in the program.
class ITransferHook {
public:
    virtual ~ITransferHook() = default;
    virtual void Reached(const char *point) = 0;
};
ITransferHook *TransferHook();
void SetTransferHook(ITransferHook *hook);

// Files read and stored per commit (50); tests lower it. 0 restores it.
void SetTransferBatchSize(int files);
