// Desktop program entry.
#include "DesktopMain.h"

int main(int argc, char **argv)
{
    return DesktopMain(argc, argv);
}
