// Stands in for the product's installer in the updater's tests: appends its command line and
// its own path, one line each, to the file named by ORBEL_INSTALADOR_REGISTRO, and ends.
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
    return 0;
}
