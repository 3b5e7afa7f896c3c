// The library entry routine as Windows runs it: loading the provider library only creates the
// process-wide objects, unloading destroys them.
#include <windows.h>

#include <string>

#include "CspTestFixture.h"
#include "ProcessCounters.h"
#include "TestCspRegistration.h"

using namespace testsupport;

namespace {

class DllEntryPointTest : public CspTest {};

} // namespace

TEST_F(DllEntryPointTest, LoadingAndUnloadingAThousandTimesMakesNoServiceRequestAndLeaksNoHandle)
{
    const std::string path = InstalledCspPath();
    // The system libraries it imports stay loaded after the first time.
    for (int i = 0; i < 3; i++) {
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(nullptr, module) << GetLastError();
        ASSERT_TRUE(FreeLibrary(module));
    }
    const std::string requestsBefore = service.Admin("requests");

    LoadCycleCounters counters;
    ASSERT_TRUE(LoadAndUnloadRepeatedly(path, 1000, &counters));

    ExpectFlatCounters(counters);
    // The service's record of what it received is unchanged: not a single request.
    EXPECT_EQ(requestsBefore, service.Admin("requests"));
}
