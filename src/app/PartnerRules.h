#pragma once
// The partner editor's rules, without a window: the row being edited (never
// moved, refreshed or searched while the editor is open, and no transaction
// held), the save checks, the stamps, the definition list, the test transfer
// and the delete.

#include "app/RecordRules.h"
#include "data/TevixDb.h"

#include <QString>
#include <QStringList>

#include <functional>

class ITransferProgress;

// What the editor's boxes hold.
struct TPartnerInput {
    QString Code;
    QString Name;
    bool Active = true;
    QString DataName;
    QString DefinitionFileName;
    QString TransportMode;
    QString FTPURL;
    QString FTPLoginName;
    QString FTPPassword;
    QString UseTLS;
    bool PassiveMode = false;
    QString InboundFolder;
    QString OutboundFolder;
    QString FTPPort;
};

enum class TPartnerField { None, Code, Name, Port };

// The outside calls of the editor; tests install fakes.
struct TPartnerServices {
    // TransferPartnerMessages(partner, progress, test mode).
    std::function<bool(TTable &, ITransferProgress *, bool)> Transfer;
    // SelectPracticeDatabase(name in/out, server address).
    std::function<bool(QString &, const QString &)> SelectDatabase;
    // The practice server's address found at start-up.
    std::function<QString()> ServerAddress;
};
TPartnerServices &PartnerServices(); // the installed calls (the real ones by default)

// Base names of the *.hl7 files of folder (any letter case of the extension),
// sorted by name without letter case.
QStringList DefinitionNames(const QString &folder);

// The stored "Definition File Name" is the base name; a name stored with
// its extension (by older tools) stands for the same file.
QString DefinitionBaseName(const QString &stored);

class TPartnerRules {
public:
    TPartnerRules(); // on the link data module's database
    ~TPartnerRules();

    TTable tblPartner;       // the row being edited
    TTable tblPartnerSearch; // the duplicate check

    // Existing partner: the row in edit state. Empty code: a new row in insert
    // state, posted only by a save. False when no partner has that code.
    bool OpenPartnerRecord(const QString &code);
    bool NewPartner() const { return FNewUser; }

    // The row's values as boxes show them.
    TPartnerInput Input();
    // Copies the boxes into the row (edit or insert state).
    void Apply(const TPartnerInput &input);

    // Checks, loads the definition and posts. Errors a user must see that
    // have no box to focus (definition file) are refusals too.
    TRefusal ValidateAndSavePartner(const TPartnerInput &input);
    // Drops the edit; an unposted new row disappears.
    void Cancel();

    // Runs the test transfer on the row as the boxes hold it, with the
    // definition file chosen; posts nothing. A row that cannot be tested
    // says why in the test window and the activity log.
    bool TestTransfer(const TPartnerInput &input);
    // Asks the chooser; true and the name in dataName when one was chosen.
    bool SelectDatabase(QString &dataName);

    QString DeleteQuestion();
    QString DeletePartner(); // "x:" + the code of the row now current

private:
    // Loads the definition file the row names into "Message Definition";
    // why it cannot, or empty.
    QString LoadChosenDefinition();
    // Why the row cannot be tested, or empty.
    QString TestRefusal();
    void RefuseTest(const QString &why);

    bool FNewUser = false;
};

namespace PartnerTexts {
inline const QString CodeBlank = QStringLiteral("The \"Code\" field cannot be blank.");
inline const QString CodeUnusable = QStringLiteral("This code cannot be used in file names.");
inline const QString PortBad = QStringLiteral("The \"Port\" must be a whole number from 1 to 65535.");
QString CodeUsed(const QString &code);
} // namespace PartnerTexts
