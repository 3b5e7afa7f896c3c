/*
 * Tests that TNRIdentify reports the same machine facts this file reads on its own through Win32
 * calls, a disk property query and registry reads. They also check that its DNA is the uppercase
 * SHA-256 hex of those seven facts joined in a fixed order. ReadFacts collects the facts and
 * Sha256Hex builds the expected digest. Each test calls Update and expects it to return 1 before
 * reading the digest, the JSON document or the fact fields.
 */
#include <windows.h>
#include <winioctl.h>

#include <openssl/sha.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TNRIdentify.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TNRIdentifyTest : public OrbelTest {};

// The machine facts, read here without the classes under test.
struct Facts {
    // The declaration order is the order the test joins the facts, with no separator, before
    // hashing.
    std::string host, user, product, vendor, serial, cpuName, cpuId;
};

// Offset 0 means the descriptor has no such string, and an offset at or past the end yields "" as
// well; strnlen caps the read at the bytes left, so an unterminated string stops at the buffer
// end.
std::string DescriptorText(const std::vector<unsigned char> &data, DWORD offset)
{
    if (offset == 0 || offset >= data.size())
        return "";
    const char *text = reinterpret_cast<const char *>(data.data() + offset);
    return std::string(text, strnlen(text, data.size() - offset));
}

bool ReadFacts(Facts *f)
{
    char buf[256];
    DWORD len = sizeof buf;
    if (!GetComputerNameA(buf, &len))
        return false;
    f->host = buf;
    // The length is in/out, and GetComputerNameA left the name's length in it, so it is reset to
    // the full buffer first.
    len = sizeof buf;
    if (!GetUserNameA(buf, &len))
        return false;
    f->user = buf;

    // Desired access 0 asks for no read or write rights; only the property query below uses the
    // handle.
    HANDLE disk = CreateFileA("\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (disk == INVALID_HANDLE_VALUE)
        return false;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_DESCRIPTOR_HEADER header = {};
    DWORD got = 0;
    // This first call fills only the header, whose Size gives the length of the whole descriptor.
    bool ok = DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header, &got,
                              nullptr);
    // The buffer is never smaller than the fixed descriptor struct, even when Size is 0 because
    // the first call failed and left the header zeroed.
    std::vector<unsigned char> data(header.Size > sizeof(STORAGE_DEVICE_DESCRIPTOR) ? header.Size
                                                                                    : sizeof(STORAGE_DEVICE_DESCRIPTOR));
    ok = ok && DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, data.data(),
                               (DWORD)data.size(), &got, nullptr);
    CloseHandle(disk);
    if (!ok)
        return false;
    // Trimming to the bytes returned makes DescriptorText reject offsets beyond what the driver
    // wrote.
    data.resize(got);
    const STORAGE_DEVICE_DESCRIPTOR *d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(data.data());
    f->product = DescriptorText(data, d->ProductIdOffset);
    f->vendor = DescriptorText(data, d->VendorIdOffset);
    f->serial = DescriptorText(data, d->SerialNumberOffset);

    const char *cpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    // These are the values for processor 0; the results of RegReadString are not checked.
    RegReadString(HKEY_LOCAL_MACHINE, cpuKey, "ProcessorNameString", 0, &f->cpuName);
    RegReadString(HKEY_LOCAL_MACHINE, cpuKey, "Identifier", 0, &f->cpuId);
    return true;
}

// Each of the 32 digest bytes becomes two uppercase digits, giving 64 characters; pair holds two
// digits plus the terminator.
std::string Sha256Hex(const std::string &data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char b : digest) {
        snprintf(pair, sizeof pair, "%02X", b);
        hex += pair;
    }
    return hex;
}

TEST_F(TNRIdentifyTest, DnaIsTheDigestOfTheSevenFactsInOrder)
{
    Facts f;
    ASSERT_TRUE(ReadFacts(&f));
    TNRIdentify identify;
    ASSERT_EQ(1, identify.Update());

    const char *dna = identify.hashDNA.digestHexAscii;
    ASSERT_NE(nullptr, dna);
    ASSERT_EQ(64u, strlen(dna));
    for (const char *c = dna; *c; c++)
        EXPECT_TRUE(isdigit((unsigned char)*c) || (*c >= 'A' && *c <= 'F')) << dna;
    EXPECT_EQ(Sha256Hex(f.host + f.user + f.product + f.vendor + f.serial + f.cpuName + f.cpuId), dna)
        << "host=[" << f.host << "] user=[" << f.user << "] disk=[" << f.product << "][" << f.vendor << "]["
        << f.serial << "] cpu=[" << f.cpuName << "][" << f.cpuId << "]";

    EXPECT_EQ(f.host, identify.HostName);
    EXPECT_EQ(f.user, identify.UserName);
    EXPECT_EQ(f.product, identify.DiskProduct);
    EXPECT_EQ(f.vendor, identify.DiskVendor);
    EXPECT_EQ(f.serial, identify.DiskSerial);
    EXPECT_EQ(f.cpuName, identify.ProcessorName);
    EXPECT_EQ(f.cpuId, identify.ProcessorId);

    // A separate instance must give the same string, so the digest rests only on the facts and not
    // on per-object state.
    TNRIdentify another;
    ASSERT_EQ(1, another.Update());
    EXPECT_STREQ(dna, another.hashDNA.digestHexAscii) << "the same machine gives the same dna";
}

TEST_F(TNRIdentifyTest, IdentityDocumentHoldsDnaHostAndUser)
{
    TNRIdentify identify;
    // Before Update, both text pointers are null and HostName is empty.
    EXPECT_EQ(nullptr, identify.jsonIdentify.TextJSON) << "nothing before the update";
    EXPECT_EQ(nullptr, identify.hashDNA.digestHexAscii);
    EXPECT_STREQ("", identify.HostName);

    ASSERT_EQ(1, identify.Update());
    Facts f;
    ASSERT_TRUE(ReadFacts(&f));
    // The expected text has no whitespace, keeps the order dna, hostname, user, and inserts the
    // values as they are, without escaping.
    std::string expected = std::string("{\"dna\":\"") + identify.hashDNA.digestHexAscii + "\",\"hostname\":\"" +
                           f.host + "\",\"user\":\"" + f.user + "\"}";
    ASSERT_NE(nullptr, identify.jsonIdentify.TextJSON);
    EXPECT_EQ(expected, identify.jsonIdentify.TextJSON);
}

TEST_F(TNRIdentifyTest, AnotherUpdateGivesTheSameIdentity)
{
    TNRIdentify identify;
    ASSERT_EQ(1, identify.Update());
    std::string dna = identify.hashDNA.digestHexAscii;
    // Copies are kept so the comparison after the second Update does not depend on the old
    // pointers.
    std::string text = identify.jsonIdentify.TextJSON;
    ASSERT_EQ(1, identify.Update());
    EXPECT_EQ(dna, identify.hashDNA.digestHexAscii) << "the digest input starts empty on every update";
    EXPECT_EQ(text, identify.jsonIdentify.TextJSON) << "the document holds its three members once";
}

} // namespace
