// Desktop program entry. So far it runs the process start-up of the log writer and the
// configuration, writes the start-up records, and ends.
#include <cstdio>

#include "AppEdition.h"
#include "TArvoAppConfig.h"
#include "TPlatDebug.h"
#include "TPlatTrace.h"

int main()
{
    TMOD_SIGLA_SHOW = "Desktop";
    platDebug = new TPlatDebug;
    TArvoAppConfig *config = new TArvoAppConfig;
    {
        TRACE_0();
        LOG_INFO("Configuration: AppPath=[%s] LOG_Enabled=[%d]\n", config->AppPath, config->LOG_Enabled);
    }
    printf("AppPath=%s LOG_Enabled=%d LOG_FilePath=%s\n", config->AppPath, config->LOG_Enabled,
           config->LOG_FilePath);
    delete config;
    delete platDebug;
    platDebug = nullptr;
    return 0;
}
