#pragma once
// Whether a polling pass is under way, as the main window knows it (windows
// that move a shared cursor of the link data module ask it first).

#include <functional>

class IPassState {
public:
    virtual ~IPassState() = default;
    virtual bool PassUnderWay() const = 0;
};

// A pass state read through a function (the main window's control).
class TFunctionPassState : public IPassState {
public:
    explicit TFunctionPassState(std::function<bool()> query) : m_query(std::move(query)) {}
    bool PassUnderWay() const override { return m_query && m_query(); }

private:
    std::function<bool()> m_query;
};

// The installed state; by default (no main window) no pass is under way.
IPassState &PassState();
bool PassUnderWay();
void SetPassState(IPassState *state); // not owned; null restores the default
