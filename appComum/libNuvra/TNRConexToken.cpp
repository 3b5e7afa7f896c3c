#include "TNRConexToken.h"

#include "TPlatTrace.h"

TNRConexToken::TNRConexToken()
    : Value(nullptr), ExpiresIn(nullptr), PollingInterval(0), ExpiresInSeconds(0), IsValid(0), Certificate(nullptr),
      TimeStart(0)
{
    TRACE_L();
    Clear();
}

TNRConexToken::~TNRConexToken()
{
    TRACE_L();
    Clear();
}

void TNRConexToken::Clear()
{
    TRACE_L();
    Value = nullptr;
    ExpiresIn = nullptr;
    PollingInterval = 0;
    IsValid = 0;
}
