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
    // A token copied in (an approval handed over by the waiting window) is wiped with it.
    for (unsigned int i = 0; i < buffer.LenFileData; i++)
        static_cast<volatile unsigned char *>(buffer.FileData)[i] = 0;
    buffer.Clear();
    Value = nullptr;
    ExpiresIn = nullptr;
    PollingInterval = 0;
    IsValid = 0;
}
