/*
 * Tests how TListCertificate picks a certificate out of PEM fixtures loaded into one list, and
 * checks its Delete, Clear and Get and the debug lines Search writes. AddFixture appends in call
 * order, so positions follow the order of the calls: in the first test, index 2 is the first
 * ee2048 copy. Expected serials, SHA-1 prints and key CRCs come from fixture side files through
 * PkiExpected, not from literals. Each Search case runs against the same five-entry list, so a
 * case passes only if Search rejects the other four entries.
 */
#include <string>

#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TListCertificate.h"
#include "TestSupport.h"

namespace {

using testsupport::PkiExpected;

class TListCertificateTest : public testsupport::OrbelTest {
protected:
    TListCertificate list;

    // Reads pki/<name>.pem, wraps the text in TArvoMemory and loads it into a slot appended by
    // AddNewCert. Failures are EXPECTs, so the test goes on. The pointer is returned even when
    // loading failed, so the later identity checks against Search show the problem.
    TCertificate *AddFixture(const std::string &name)
    {
        std::string pem = testsupport::ReadFixture("pki/" + name + ".pem");
        TArvoMemory data;
        data.LoadFromMemory(pem.data(), (unsigned int)pem.size());
        TCertificate *cert = list.AddNewCert();
        EXPECT_NE(nullptr, cert);
        EXPECT_EQ(1, cert->LoadCert_FromMemory(&data)) << name;
        return cert;
    }
};

// The side file holds the CRC as hexadecimal text, and stoul with base 16 parses it: "1A2B" gives
// 0x1A2B, which is 6699. Text that is not hex throws, which fails the test.
unsigned int Crc(const std::string &name)
{
    return (unsigned int)std::stoul(PkiExpected(name + ".crc32"), nullptr, 16);
}

TEST_F(TListCertificateTest, SearchReturnsTheFirstCertificateMatchingExactlyTheCriteriaGiven)
{
    TCertificate *root = AddFixture("root");
    TCertificate *inter = AddFixture("inter");
    TCertificate *user = AddFixture("ee2048");
    TCertificate *other = AddFixture("ee3072");
    // Loading the same fixture twice gives two distinct objects with identical criteria, so the
    // test can tell which of the two Search returns and which one it finds after a Delete.
    TCertificate *userAgain = AddFixture("ee2048");
    ASSERT_EQ(5, list.Count());
    ASSERT_NE(user, userAgain);

    const std::string userSerial = PkiExpected("ee2048.serial");
    const std::string otherSerial = PkiExpected("ee3072.serial");
    const std::string rootPrint = PkiExpected("root.sha1");
    // A lowercase copy of the serial proves that serial comparison is case-sensitive. The cast to
    // unsigned char keeps tolower defined for bytes above 127.
    std::string lowerSerial = userSerial;
    for (char &c : lowerSerial)
        c = (char)tolower((unsigned char)c);

    // The fields follow Search's argument order. With needCertName 1, certName must match; with 0,
    // a matching certName excludes the certificate, as the "not needed" rows expect. The root's
    // SHA-1 print is what these rows pass as the name.
    struct Case {
        const char *what;
        const char *certName;
        int needCertName;
        const char *serial;
        const char *print;
        unsigned int crc;
        TCertificate *expected;
    } cases[] = {
        {"serial number", nullptr, 0, userSerial.c_str(), nullptr, 0, user},
        {"serial number and CRC of one key", nullptr, 0, userSerial.c_str(), nullptr, Crc("ee2048"), user},
        {"serial number and CRC of different keys", nullptr, 0, userSerial.c_str(), nullptr, Crc("ee3072"), nullptr},
        {"CRC", nullptr, 0, nullptr, nullptr, Crc("ee3072"), other},
        {"SHA-1 print", nullptr, 0, nullptr, PkiExpected("inter.sha1").c_str(), 0, inter},
        {"name, needed", rootPrint.c_str(), 1, nullptr, nullptr, 0, root},
        {"name, needed, with the other's serial", rootPrint.c_str(), 1, otherSerial.c_str(), nullptr, 0, nullptr},
        {"name not needed excludes that name", rootPrint.c_str(), 0, nullptr, nullptr, Crc("root"), nullptr},
        {"name not needed, another certificate", rootPrint.c_str(), 0, nullptr, nullptr, Crc("ee3072"), other},
        {"name needed but not given", nullptr, 1, nullptr, nullptr, 0, nullptr},
        {"case-sensitive serial number", nullptr, 0, lowerSerial.c_str(), nullptr, 0, nullptr},
        {"unknown serial number", nullptr, 0, "0BADC0DE", nullptr, 0, nullptr},
        // Nothing to match must not take whichever certificate comes first (a key opened with an
        // empty container name would sign with it).
        {"no criterion", nullptr, 0, nullptr, nullptr, 0, nullptr},
        {"only a name to exclude", rootPrint.c_str(), 0, nullptr, nullptr, 0, nullptr},
        {"empty serial number", nullptr, 0, "", nullptr, 0, nullptr},
        {"empty serial number and a CRC", nullptr, 0, "", nullptr, Crc("ee2048"), nullptr},
        {"empty SHA-1 print", nullptr, 0, nullptr, "", 0, nullptr},
        {"empty name, needed", "", 1, nullptr, nullptr, 0, nullptr},
        {"empty texts everywhere", "", 0, "", "", 0, nullptr},
    };
    // The message carries c.what, so a failing row is named in the output.
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, list.Search(c.certName, c.needCertName, c.serial, c.print, c.crc)) << c.what;

    // Deleting the first match makes the next one found.
    ASSERT_EQ(1, list.Delete(2));
    EXPECT_EQ(userAgain, list.Search(nullptr, 0, userSerial.c_str(), nullptr, Crc("ee2048")));
    // Four entries remain, so index 10 is out of range and Delete answers 0 instead of 1.
    EXPECT_EQ(0, list.Delete(10));
    ASSERT_EQ(1, list.Clear());
    EXPECT_EQ(0, list.Count());
    // On the emptied list, Search and Get(0) both answer null rather than a stale pointer.
    EXPECT_EQ(nullptr, list.Search(nullptr, 0, userSerial.c_str(), nullptr, 0));
    EXPECT_EQ(nullptr, list.Get(0));
}

// The log is expected to hold one "Procurando" line per entry, keyed by its index. Both lines show
// the same needed score; the root's own score is 0x0, and ee2048's equals the needed score.
TEST_F(TListCertificateTest, SearchLogsEveryComparison)
{
    AddFixture("root");
    AddFixture("ee2048");
    testsupport::LogCapture log(DEBUG_INFO_L);
    ASSERT_NE(nullptr, list.Search(nullptr, 0, PkiExpected("ee2048.serial").c_str(), nullptr, Crc("ee2048")));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Procurando count=[0]: ScoreNeed=[0x14] ScoreCert=[0x0]")) << text;
    EXPECT_NE(std::string::npos, text.find("Procurando count=[1]: ScoreNeed=[0x14] ScoreCert=[0x14]")) << text;
}

} // namespace
