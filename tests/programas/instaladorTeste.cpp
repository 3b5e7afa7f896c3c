// Stands in for the product's installer in the updater's tests: appends its command line and
// its own path, one line each, to the file named by ORBEL_INSTALADOR_REGISTRO, and ends. When
// ORBEL_INSTALADOR_ESPERA names an event, it first waits (at most 60 s) for that event, so a
// test can look at things while the installer runs.
#include <windows.h>

#include <cstdio>

int main()
{
    char record[MAX_PATH] = "";
    DWORD len = GetEnvironmentVariableA("ORBEL_INSTALADOR_REGISTRO", record, sizeof record);
    if (len == 0 || len >= sizeof record)
        return 2;
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, sizeof self);
    FILE *f = fopen(record, "ab");
    if (!f)
        return 3;
    fprintf(f, "cmdline=%s\nexe=%s\n", GetCommandLineA(), self);
    fclose(f);
    char wait[MAX_PATH] = "";
    len = GetEnvironmentVariableA("ORBEL_INSTALADOR_ESPERA", wait, sizeof wait);
    if (len > 0 && len < sizeof wait) {
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, wait);
        if (event) {
            WaitForSingleObject(event, 60000);
            CloseHandle(event);
        }
    }
    return 0;
}
