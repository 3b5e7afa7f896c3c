/*
 * Checks the platform hardware queries against the machine they run on. Disk 0 must return its
 * three descriptor texts terminated and zero-padded. A disk that cannot be opened must fail with
 * one logged error and leave the caller's record unchanged. The processor texts must equal the
 * first processor's registry values, cut to the field size.
 */
#include <windows.h>

#include <cstring>
#include <regex>

#include "TPlatCOM.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TPlatCOMTest : public OrbelTest {};

bool IsTerminated(const char *field)
{
    // A field counts as terminated when a zero byte lies within its PLAT_COM_TEXT_SIZE bytes;
    // memchr stops at that size, so the check never reads past the field.
    return memchr(field, 0, PLAT_COM_TEXT_SIZE) != nullptr;
}

TEST_F(TPlatCOMTest, DiskZeroGivesItsDescriptorTexts)
{
    TPlatDiskInfo info;
    // Filling the record with 'x' first makes any byte the call leaves unwritten show up as
    // non-zero, in the termination checks or in the padding loop below.
    memset(&info, 'x', sizeof info);
    TPlatCOM platCOM;
    ASSERT_EQ(1, platCOM.GetDiskInfo(0, &info));
    EXPECT_TRUE(IsTerminated(info.ProductId));
    EXPECT_TRUE(IsTerminated(info.VendorId));
    EXPECT_TRUE(IsTerminated(info.SerialNumber));
    // Zero-filled behind each text (Wine's descriptor names no text at all: every field is empty).
    for (const char *field : {info.ProductId, info.VendorId, info.SerialNumber})
        for (size_t i = strlen(field); i < PLAT_COM_TEXT_SIZE; i++)
            ASSERT_EQ(0, field[i]) << field;
}

TEST_F(TPlatCOMTest, MissingDiskFailsWithTheCreateFileMessageAndLeavesTheRecord)
{
    LogCapture log(DEBUG_ERRO_0);
    TPlatDiskInfo info, before;
    // The 0x5A fill and its copy let the memcmp below show that a failed call writes nothing into
    // the record.
    memset(&info, 0x5A, sizeof info);
    memcpy(&before, &info, sizeof info);
    TPlatCOM platCOM;
    EXPECT_EQ(0, platCOM.GetDiskInfo(97, &info));
    EXPECT_EQ(0, memcmp(&before, &info, sizeof info));
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size()) << log.Text();
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(Falha no 'CreateFileA' do DiskFileName=\[\\\\\.\\PhysicalDrive97\] GetLastError\(\)=\[[1-9][0-9]*\])")))
        << lines[0];
}

TEST_F(TPlatCOMTest, ProcessorValuesComeFromTheFirstProcessorKey)
{
    std::string name, identifier;
    const char *key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, key, "ProcessorNameString", 0, &name));
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, key, "Identifier", 0, &identifier));

    TPlatCPUInfo info;
    memset(&info, 0, sizeof info);
    TPlatCOM platCOM;
    ASSERT_EQ(1, platCOM.GetCPUInfo(&info));
    // A text longer than the field is expected cut to PLAT_COM_TEXT_SIZE - 1 characters, which
    // leaves room for the terminator.
    EXPECT_EQ(name.substr(0, PLAT_COM_TEXT_SIZE - 1), info.ProcessorName);
    EXPECT_EQ(identifier.substr(0, PLAT_COM_TEXT_SIZE - 1), info.ProcessorId);
}

} // namespace
