#pragma once
// The viewers' entries of the main window's dialog set: the message list,
// the message viewer, the transmission log and the About box.

#include "app/AppDialogs.h"

class TViewerDialogs : public TNotBuiltDialogs {
public:
    void ShowMessageList() override;
    void ShowDocumentView(qint64 messageNumber) override;
    void ShowTransmissionLog(const QStringList &lines) override;
    void ShowAbout(bool flag) override;
};
