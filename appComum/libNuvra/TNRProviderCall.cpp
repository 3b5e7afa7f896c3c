#include "TNRProviderCall.h"

#include "TPlatTrace.h"

namespace {
// The calls of this library under way on the thread.
thread_local int callDepth = 0;
} // namespace

TNRProviderCall::TNRProviderCall() : nested(callDepth > 0)
{
    callDepth++;
}

TNRProviderCall::~TNRProviderCall()
{
    callDepth--;
}

int TNRProviderCall::InsideCall()
{
    return callDepth > 0 ? 1 : 0;
}

void TNRProviderCall::TakeText(std::string &text, const char *what)
{
    try {
        text = what ? what : "";
    } catch (...) {
        text.clear();
    }
}
