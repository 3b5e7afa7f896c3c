#pragma once
#include "TArvoList.h"

class TDispositivo;

// The devices received from the service; owns them.
class TListDispositivos {
public:
    TArvoList List;

    TListDispositivos();
    ~TListDispositivos();
    TListDispositivos(const TListDispositivos &) = delete;
    TListDispositivos &operator=(const TListDispositivos &) = delete;

    int Count();
    int Add(TDispositivo *disp);
    // A new empty device appended to the list; null (nothing added) when it cannot be.
    TDispositivo *AddNewDisp();
    TDispositivo *Get(int Indice);
    // Destroys every device, then empties the list.
    int Clear();
};
