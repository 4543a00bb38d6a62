#include "app/ProgramDialogs.h"

#include "app/CreateMessage.h"

void TProgramDialogs::CreatePartnerMessage(TTable &partner)
{
    ::CreatePartnerMessage(partner);
}
