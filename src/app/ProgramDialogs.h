#pragma once
// The dialogs of the program: the windows built so far, the rest say that
// they are not built yet.

#include "app/AppDialogs.h"

class TProgramDialogs : public TNotBuiltDialogs {
public:
    void CreatePartnerMessage(TTable &partner) override;
    void ShowMessageList() override;
    void ShowDocumentView(qint64 messageNumber) override;
    void ShowTransmissionLog(const QStringList &lines) override;
    void ShowAbout(bool flag) override;
};
