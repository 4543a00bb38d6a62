/*
 * Handlers for the server-discovery window's gestures. Each edits the controller's form through
 * EditForm or its fields, then asks the controller to redraw, close, abort, show a page or send a
 * broadcast. A server or adapter choice is stored twice, as the form's row and as the controller's
 * own value (FServerIndex, FAdapterMAC).
 */
#include "app/FindServerDialogRules.h"
#include "core/UserPrompt.h"

void TFindServerDialogRules::lbServersClick(int row)
{
    TFindServerForm &f = m_c.EditForm();
    const QVector<int> &shown = m_c.ShownEntries();
    // The row indexes the shown list, and FServerIndex gets the entry behind it; with shown = {4,
    // 7}, row 1 gives SelectedServer 1 and FServerIndex 7, while row 2 or -1 gives -1 for both.
    f.SelectedServer = (row >= 0 && row < shown.size()) ? row : -1;
    m_c.FServerIndex = f.SelectedServer >= 0 ? shown[row] : -1;
}

void TFindServerDialogRules::lbServersDblClick(int row)
{
    lbServersClick(row);
    m_c.CloseDialog();
}

void TFindServerDialogRules::btnCloseClick()
{
    const TFindServerForm &f = m_c.Form();
    // A typed address must be one; it is used only when no server is chosen.
    if (m_c.FServerIndex < 0 && f.ServerIPVisible && !f.ComputerIP.trimmed().isEmpty()
        && !IsDottedIPv4(f.ComputerIP.trimmed())) {
        // Refusing keeps the dialog open and puts the caret back in the address box so the user
        // can correct it.
        UserPrompt().Error(QStringLiteral("\"%1\" is not a valid server address. Enter four numbers from 0 to 255 "
                                          "separated by dots.")
                               .arg(f.ComputerIP.trimmed()));
        m_c.FocusAddress();
        return;
    }
    m_c.CloseDialog();
}

void TFindServerDialogRules::btnAbortClick()
{
    m_c.Abort();
}

void TFindServerDialogRules::btnSearchAgainClick()
{
    m_c.FMessageVisible = false;
    // Search Again sets the meter to 0 where Stop sets it to 100 before the same timer step runs,
    // and that value is all that tells the two buttons apart here.
    m_c.EditForm().Meter = 0;
    m_c.TimerCloseTimer();
}

void TFindServerDialogRules::btnStopSearchingClick()
{
    m_c.EditForm().Meter = 100;
    m_c.TimerCloseTimer();
}

void TFindServerDialogRules::labMessage1DblClick()
{
    TFindServerForm &f = m_c.EditForm();
    // Double-clicking the message shows or hides the manual address box, and the Close button
    // follows it.
    f.ServerIPVisible = !f.ServerIPVisible;
    f.CloseVisible = f.ServerIPVisible;
    m_c.Changed();
}

void TFindServerDialogRules::tsServerListClick()
{
    TFindServerForm &f = m_c.EditForm();
    // Both flags are flipped rather than set, so they stay in step only if they started equal.
    f.DoNotClearVisible = !f.DoNotClearVisible;
    f.SaveDefaultVisible = !f.SaveDefaultVisible;
    m_c.Changed();
}

void TFindServerDialogRules::btnSelectAdapterClick()
{
    m_c.ShowPage(3);
}

void TFindServerDialogRules::lbAdaptersClick(int row)
{
    TFindServerForm &f = m_c.EditForm();
    // An out-of-range row clears the shown choice and disables Continue, but FAdapterMAC keeps its
    // last value.
    if (row < 0 || row >= f.Adapters.size()) {
        f.SelectedAdapter = -1;
        f.AdapterName.clear();
        f.AdapterIP.clear();
        f.AdapterMAC.clear();
        f.ContinueEnabled = false;
    } else {
        const QString &line = f.Adapters[row];
        f.SelectedAdapter = row;
        // Each adapter line holds name, IP and MAC separated by tabs; a line with fewer sections
        // yields empty strings for the missing ones.
        f.AdapterName = line.section(u'\t', 0, 0);
        f.AdapterIP = line.section(u'\t', 1, 1);
        f.AdapterMAC = line.section(u'\t', 2, 2);
        m_c.FAdapterMAC = f.AdapterMAC;
        f.ContinueEnabled = true;
    }
    m_c.Changed();
}

void TFindServerDialogRules::btnContinueClick()
{
    m_c.Guarded([this] {
        // Transparent is set before the broadcast, so the window stays hidden until the controller
        // shows a page again.
        m_c.EditForm().Transparent = true;
        m_c.SendDiscoveryBroadcast();
    });
}

void TFindServerDialogRules::SetComputerIP(const QString &text)
{
    m_c.EditForm().ComputerIP = text;
}

void TFindServerDialogRules::SetDoNotClear(bool ticked)
{
    m_c.EditForm().DoNotClear = ticked;
}

void TFindServerDialogRules::SetSaveDefault(bool ticked)
{
    m_c.EditForm().SaveDefault = ticked;
}
