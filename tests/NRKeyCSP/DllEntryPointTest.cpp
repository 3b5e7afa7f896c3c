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

// An application that opens the key, signs and closes it again and again: advapi32 loads the
// library for the context and unloads it at the release, so every round starts the transfers
// of a new copy of the library. What those starts took is given back at each unload.
TEST_F(DllEntryPointTest, EachUnloadGivesBackWhatTheLibrarysTransfersTook)
{
    const std::string path = InstalledCspPath();
    auto signOnce = [&](int seed) {
        HCRYPTPROV prov = AcquireCsp(serial.c_str());
        ASSERT_NE(0u, prov);
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, Digest(seed));
        ASSERT_NE(0u, hash);
        DWORD error = 0;
        EXPECT_FALSE(SignHash(hash, 0, false, &error).empty()) << std::hex << error;
        CryptDestroyHash(hash);
        ASSERT_TRUE(CryptReleaseContext(prov, 0));
        ASSERT_EQ(nullptr, GetModuleHandleA(path.c_str())) << "still loaded after round " << seed;
    };
    // The first round is approved on the phone and leaves the token's registry copy, which
    // serves the later rounds; the system keeps what a first load sets up.
    signOnce(0);
    if (HasFatalFailure())
        return;
    const int winsockBefore = WinsockReferences();
    const ProcessCounters before = ProcessCounters::Now();

    const int ROUNDS = 20;
    for (int i = 1; i <= ROUNDS; i++) {
        signOnce(i);
        if (HasFatalFailure())
            return;
    }

    const ProcessCounters after = ProcessCounters::Now();
    EXPECT_EQ(winsockBefore, WinsockReferences()) << "Windows Sockets references kept by " << ROUNDS << " unloads";
    EXPECT_LE(after.handles, before.handles + 2) << "handles kept by " << ROUNDS << " unloads";
    EXPECT_EQ(ROUNDS + 1, ServiceRequests("signature"));
}
