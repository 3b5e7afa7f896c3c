#include "PlatRotinas.h"

#include <windows.h>

#include "TPlatTrace.h"

void CreatePath(const char *PathName)
{
    TRACE_0("PathName=[%s]", PathName ? PathName : "");
    if (!PathName || !PathName[0])
        return;
    if (!CreateDirectoryA(PathName, nullptr))
        LOG_INFO("CreatePath: diretorio nao criado, PathName=[%s] GetLastError=[%d]\n", PathName,
                 (int)GetLastError());
}

const char *rot_PlatformName()
{
    return "WIN32";
}
