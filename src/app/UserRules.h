#pragma once
// The user editor's rules, without a window: the row being edited, the
// password state and its labels, the save checks, the stamps and the delete.

#include "app/RecordRules.h"
#include "data/TevixDb.h"

#include <QString>

// Stands for an existing user's unchanged password in both boxes.
inline const QString PasswordPlaceholder = QStringLiteral("tiMbeRox4");
constexpr int PasswordMaxLength = 20;

// At least 7 characters, with a letter and a digit (any script).
bool IsGoodPassword(const QString &password);

enum class TUserField { None, FullName, LoginName, Password, ConfirmPassword };

class TUserRules {
public:
    TUserRules(); // on the link data module's database
    ~TUserRules();

    TTable tblUsers;      // the row being edited
    TTable tblUserSearch; // the duplicate check

    // Existing user: puts the placeholder in both boxes and the row in edit
    // state. Empty name: a new row (stamped). False when nobody has that name.
    bool LoadUser(const QString &loginName);
    bool NewUser() const { return FNewUser; }

    // The password boxes; each change updates the labels.
    void SetPassword(const QString &text);
    void SetConfirmPassword(const QString &text);
    const QString &Password() const { return m_password; }
    const QString &ConfirmPassword() const { return m_confirm; }
    bool PasswordGood() const { return m_good; }   // "Good" / "Bad"
    bool PasswordsMatch() const { return m_match; } // "Matches" / "Does not match"
    // Both boxes empty: there is nothing to match, and no label says so.
    bool PasswordsBlank() const { return m_password.isEmpty() && m_confirm.isEmpty(); }
    // Hash of the last acceptable password typed; empty when none or unchanged.
    const QString &NewPasswordHash() const { return FNewPasswordHash; }
    void UpdatePasswordStatus();

    // Checks and posts the row with these box texts. The row keeps its edit
    // state on a refusal. Engine errors reach the caller.
    TRefusal SaveUser(const QString &fullName, const QString &loginName);
    // Drops the edit (a new row disappears).
    void Cancel();

    // The delete question for the loaded row.
    QString DeleteQuestion();
    // Deletes the loaded row: "x:" + the login name of the row now current.
    QString DeleteUser();

private:
    bool Unchanged() const;

    bool FNewUser = false;
    bool FInitializing = false;
    QString FNewPasswordHash;
    QString m_password;
    QString m_confirm;
    bool m_good = true;
    bool m_match = true;
};

// The texts of the editor.
namespace UserTexts {
inline const QString FullNameBlank = QStringLiteral("The Full Name cannot be blank.");
inline const QString LoginNameBlank = QStringLiteral("The Login Name cannot be blank.");
inline const QString PasswordsRequired = QStringLiteral("Passwords are required");
inline const QString PasswordBad =
    QStringLiteral("Password must be at least 7 characters long, and include one letter and one number.");
inline const QString PasswordsDiffer = QStringLiteral("Password and Confirm Password must match.");
QString LoginNameUsed(const QString &loginName);
} // namespace UserTexts
