#pragma once
// The dialogs of the program: the windows built so far, the rest say that
// they are not built yet.

#include "app/AppDialogs.h"

class TProgramDialogs : public TNotBuiltDialogs {
public:
    void CreatePartnerMessage(TTable &partner) override;
};
