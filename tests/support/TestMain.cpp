#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "AppEdition.h"

int main(int argc, char **argv)
{
    // Plain line feeds, so the test lists read the same on both sides of Wine.
    _setmode(_fileno(stdout), _O_BINARY);
    TMOD_SIGLA_SHOW = "Tests";
    AppEdition_FormatTexts(nullptr);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
