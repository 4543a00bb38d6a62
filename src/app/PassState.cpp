/*
 * Keeps the installed IPassState behind a seam whose default, TNoPass, always reports that no pass
 * is under way.
 */
#include "app/PassState.h"

#include "core/Seam.h"

namespace {
class TNoPass : public IPassState {
public:
    bool PassUnderWay() const override { return false; }
};
TNoPass noPass;
TSeam<IPassState> seam(noPass);
} // namespace

IPassState &PassState()
{
    return seam.Get();
}

bool PassUnderWay()
{
    return seam.Get().PassUnderWay();
}

void SetPassState(IPassState *state)
{
    seam.Set(state);
}
