/*
 * Keeps the devices received from the service in a TArvoList of TDispositivo pointers and owns
 * them. AddNewDisp creates a device and appends it, deleting it again when the append fails, so
 * the caller never gets a device the list does not hold. Clear, also run by the destructor,
 * deletes each device before emptying the list.
 */
#include "TListDispositivos.h"

#include <new>

#include "TDispositivo.h"
#include "TPlatTrace.h"

TListDispositivos::TListDispositivos()
{
    TRACE_L();
}

TListDispositivos::~TListDispositivos()
{
    TRACE_L();
    Clear();
}

int TListDispositivos::Count()
{
    return List.Count;
}

int TListDispositivos::Add(TDispositivo *disp)
{
    TRACE_L("disp=[%p]", (void *)disp);
    if (!disp)
        return TRACE_RET(0);
    return TRACE_RET(List.Add(disp));
}

TDispositivo *TListDispositivos::AddNewDisp()
{
    TRACE_L();
    TDispositivo *disp = new (std::nothrow) TDispositivo;
    if (!disp || !List.Add(disp)) {
        delete disp;
        return TRACE_RET((TDispositivo *)nullptr);
    }
    return TRACE_RET(disp);
}

TDispositivo *TListDispositivos::Get(int Indice)
{
    TRACE_L("Indice=[%d]", Indice);
    // Negative indexes are refused here and return null.
    if (Indice < 0)
        return TRACE_RET((TDispositivo *)nullptr);
    return TRACE_RET(static_cast<TDispositivo *>(List.GetItem((unsigned int)Indice)));
}

int TListDispositivos::Clear()
{
    TRACE_L();
    for (int i = 0; i < List.Count; i++)
        delete static_cast<TDispositivo *>(List.GetItem((unsigned int)i));
    return TRACE_RET(List.Clear());
}
