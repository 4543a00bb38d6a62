#include "app/PassState.h"

namespace {
const IPassState *installed = nullptr;
}

const IPassState *PassState()
{
    return installed;
}

bool PassUnderWay()
{
    return installed && installed->PassUnderWay();
}

void SetPassState(const IPassState *state)
{
    installed = state;
}
