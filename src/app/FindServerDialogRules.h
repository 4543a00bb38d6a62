#pragma once
// What the discovery window's buttons, lists and gestures do. The window
// (FindDatabaseServer.h) passes each gesture here; these rules change the
// discovery's form and steps through TFindServerController. Only a real
// choice (a line clicked or selected) chooses a server or an adapter.

#include "data/FindServer.h"

#include <QString>

class TFindServerDialogRules {
public:
    explicit TFindServerDialogRules(TFindServerController &controller) : m_c(controller) {}

    // row: the chosen line of the server list; -1 none.
    void lbServersClick(int row);
    void lbServersDblClick(int row);
    void btnCloseClick();
    void btnAbortClick();
    void btnSearchAgainClick();
    void btnStopSearchingClick();
    void labMessage1DblClick();
    void tsServerListClick();
    void btnSelectAdapterClick();
    // row: the chosen line of the adapter list; -1 none.
    void lbAdaptersClick(int row);
    void btnContinueClick();
    void SetComputerIP(const QString &text);
    void SetDoNotClear(bool ticked);
    void SetSaveDefault(bool ticked);

private:
    TFindServerController &m_c;
};
