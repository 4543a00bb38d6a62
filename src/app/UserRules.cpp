/*
 * Rules of the user editor, apart from its widgets. Two cursors on Users, ordered by login name:
 * tblUsers holds the row being edited or appended, and tblUserSearch is opened only during a save
 * to look for a clash. The password is kept as the typed text and confirmation, with good and
 * match flags and a hash recomputed on every change. An existing user starts with a placeholder
 * that stands for the stored hash. SaveUser checks lengths, blanks, password and uniqueness in
 * that order, then writes a hash only if a new password was typed, and posts. Hooks stamp dates
 * and the author's code.
 */
#include "app/UserRules.h"

#include "data/dmHL7Server.h"

#include <tuple>

namespace {
const QString kUsers = QStringLiteral("Users");
const QString kByLoginName = QStringLiteral("By Login Name");
const QString kLoginName = QStringLiteral("Login Name");
const QString kFullName = QStringLiteral("Full Name");
const QString kPassword = QStringLiteral("Password");

void stampInsert(TDataSet &t)
{
    t.FieldByName(QStringLiteral("Date Created")).SetAsDateTime(DataServicesHL7->GetSystemDateTime());
}

void stampPost(TDataSet &t)
{
    // On the first run nobody is logged in: the new user signs their own row.
    const QString code = DataServicesHL7->IsLoggedIn() ? DataServicesHL7->UserCode()
                                                       : t.FieldByName(kLoginName).AsString();
    t.FieldByName(QStringLiteral("User Code")).SetAsString(code);
    t.FieldByName(QStringLiteral("Date Modified")).SetAsDateTime(DataServicesHL7->GetSystemDateTime());
}
} // namespace

bool IsGoodPassword(const QString &password)
{
    // "abc1234" passes (7 characters, a letter and a digit). "abcdefg" and "ab12" fail.
    if (password.size() < 7)
        return false;
    bool letter = false;
    bool digit = false;
    for (const QChar c : password) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit;
}

QString UserTexts::LoginNameUsed(const QString &loginName)
{
    return QStringLiteral("This Login Name \"%1\" is used by another user.").arg(loginName);
}

TUserRules::TUserRules()
    : tblUsers(DataServicesHL7->HL7Database(), kUsers, kByLoginName),
      tblUserSearch(DataServicesHL7->HL7Database(), kUsers, kByLoginName)
{
    // Both cursors get the hooks, so any row they insert or post is stamped.
    for (TTable *t : {&tblUsers, &tblUserSearch}) {
        t->SetAfterInsert(stampInsert);
        t->SetBeforePost(stampPost);
    }
    tblUsers.Open();
}

TUserRules::~TUserRules() = default;

bool TUserRules::LoadUser(const QString &loginName)
{
    bool found = true;
    const QString name = loginName.trimmed();
    // An empty name appends a new row. An unknown name returns false and leaves the cursor neither
    // editing nor appending.
    if (!name.isEmpty()) {
        FNewUser = false;
        if (tblUsers.FindKey({name})) {
            // Suppresses the status update after each of the two sets. One update follows at the
            // end.
            FInitializing = true;
            SetPassword(PasswordPlaceholder);
            SetConfirmPassword(PasswordPlaceholder);
            FInitializing = false;
            tblUsers.Edit();
        } else {
            found = false;
        }
    } else {
        FNewUser = true;
        tblUsers.Append();
    }
    UpdatePasswordStatus();
    return found;
}

void TUserRules::SetPassword(const QString &text)
{
    m_password = text;
    UpdatePasswordStatus();
}

void TUserRules::SetConfirmPassword(const QString &text)
{
    m_confirm = text;
    UpdatePasswordStatus();
}

bool TUserRules::Unchanged() const
{
    // Only an existing user's placeholder stands for the stored password; for
    // a new user it is a password like any other.
    return !FNewUser && m_password == PasswordPlaceholder && m_confirm == PasswordPlaceholder;
}

void TUserRules::UpdatePasswordStatus()
{
    if (FInitializing)
        return;
    if (Unchanged()) {
        // Pasted back: the stored password again, nothing new to store.
        m_good = true;
        m_match = true;
        FNewPasswordHash.clear();
        return;
    }
    m_good = IsGoodPassword(m_password);
    // The hash follows the box: a password taken back leaves no hash behind.
    FNewPasswordHash = m_good ? TDataServicesHL7::GetHash(m_password) : QString();
    m_match = m_password == m_confirm;
}

TRefusal TUserRules::SaveUser(const QString &fullName, const QString &loginName)
{
    // The boxes go into the row first, as the bound edits would have.
    const QString full = fullName.trimmed().isEmpty() ? QString() : fullName;
    const QString login = loginName.trimmed();
    // Never cut: a shortened login name would be another user's name.
    for (const auto &[field, value, focus] : {std::tuple{kFullName, full, TUserField::FullName},
                                              std::tuple{kLoginName, login, TUserField::LoginName}})
        if (const QString text = FieldTooLong(tblUsers, field, value); !text.isEmpty())
            return {text, int(focus)};
    tblUsers.FieldByName(kFullName).SetAsString(full);
    tblUsers.FieldByName(kLoginName).SetAsString(login);

    if (full.isEmpty())
        return {UserTexts::FullNameBlank, int(TUserField::FullName)};
    if (login.isEmpty())
        return {UserTexts::LoginNameBlank, int(TUserField::LoginName)};
    const bool storedEmpty = tblUsers.FieldByName(kPassword).AsString().isEmpty();
    // A row never goes out without a password.
    if (storedEmpty && (m_password.isEmpty() || Unchanged()))
        return {UserTexts::PasswordsRequired, int(TUserField::Password)};
    if (!m_good)
        return {UserTexts::PasswordBad, int(TUserField::ConfirmPassword)};
    if (!m_match)
        return {UserTexts::PasswordsDiffer, int(TUserField::ConfirmPassword)};

    const QString stored = tblUsers.FieldByName(kLoginName).AsString();
    tblUserSearch.Open();
    // For a new user any stored row with that name clashes. For an existing one, only a row other
    // than its own does.
    const bool taken = tblUserSearch.FindKey({stored}) &&
                       (FNewUser || tblUserSearch.RecordId() != tblUsers.RecordId());
    tblUserSearch.Close();
    if (taken)
        return {UserTexts::LoginNameUsed(stored), int(TUserField::None)};

    // An empty hash means the placeholder was kept or nothing was typed, and the stored password
    // stays.
    if (!FNewPasswordHash.isEmpty())
        tblUsers.FieldByName(kPassword).SetAsString(FNewPasswordHash);
    tblUsers.Post();
    return {};
}

void TUserRules::Cancel()
{
    CancelEdits(tblUsers);
}

QString TUserRules::DeleteQuestion()
{
    return QStringLiteral("Are you sure user \"%1 - %2\" should be deleted?")
        .arg(tblUsers.FieldByName(kLoginName).AsString(), tblUsers.FieldByName(kFullName).AsString());
}

QString TUserRules::DeleteUser()
{
    // Its text is what EditUser passes back in sResult after a delete.
    return DeleteAndNeighbour(tblUsers, kLoginName);
}
