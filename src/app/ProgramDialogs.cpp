/*
 * Forwards each dialog request to the free function of the same name, running all of them except
 * CreatePartnerMessage inside Guarded, so Guarded's handling of a failed call applies to those
 * four.
 */
#include "app/ProgramDialogs.h"

#include "app/AboutProgram.h"
#include "app/CreateMessage.h"
#include "app/ErrorGuard.h"
#include "app/HL7MessageView.h"
#include "app/MessageList.h"
#include "app/ViewLog.h"

void TProgramDialogs::CreatePartnerMessage(TTable &partner)
{
    ::CreatePartnerMessage(partner);
}

void TProgramDialogs::ShowMessageList()
{
    Guarded([] { ::ShowMessageList(); });
}

void TProgramDialogs::ShowDocumentView(qint64 messageNumber)
{
    Guarded([messageNumber] { ::ShowDocumentView(messageNumber); });
}

void TProgramDialogs::ShowTransmissionLog(const QStringList &lines)
{
    Guarded([&lines] { ::ShowTransmissionLog(lines); });
}

void TProgramDialogs::ShowAbout(bool flag)
{
    Guarded([flag] { ::ShowAbout(flag); });
}
