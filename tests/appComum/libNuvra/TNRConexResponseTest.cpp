/*
 * Tests TNRConexResponse, the reader of the service's JSON envelope, on replies parsed from text.
 * CheckReturn must judge the same status however the encoder spaces or escapes it. ReadSignatures
 * must match each returned id to an item of a TListSignHash and decode its Base64 signature into
 * that item. Each case first loads the reply into a TPlatStringJSON and then passes the parsed
 * object on.
 */
#include <string>
#include <vector>

#include "TDataEncryptDecrypt.h"
#include "TListSignHash.h"
#include "TNRConexResponse.h"
#include "TPlatStringJSON.h"
#include "TestSupport.h"

namespace {

class TNRConexResponseTest : public testsupport::OrbelTest {};

TEST_F(TNRConexResponseTest, StatusIsReadWhateverBlanksAndEscapesTheEncoderWrites)
{
    struct Case {
        const char *reply;
        int ok;
        int codErro;
        const char *message; // null: none
    } cases[] = {
        {R"({"status":200 ,"message":"ok","content":"x"})", 1, 200, nullptr},
        {R"({"status": 200 })", 1, 200, nullptr},
        {R"({"message":"ok","status":200  })", 1, 200, nullptr},
        {R"({"status":403 ,"message":"O certificado est\u00e1 \"desabilitado\"."})", 0, 403,
         "O certificado est\xC3\xA1 \"desabilitado\"."},
        {R"({"status":"abc","message":"x"})", 0, 0, "x"},
    };
    for (const Case &c : cases) {
        TPlatStringJSON response;
        ASSERT_EQ(1, response.LoadFromMemory(c.reply)) << c.reply;
        TNRConexResponse envelope;
        EXPECT_EQ(c.ok, envelope.CheckReturn(&response)) << c.reply;
        EXPECT_EQ(c.codErro, envelope.CodErro) << c.reply;
        if (c.message)
            EXPECT_STREQ(c.message, envelope.Message) << c.reply;
        else
            EXPECT_EQ(nullptr, envelope.Message) << c.reply;
    }
}

TEST_F(TNRConexResponseTest, SignatureWrittenWithEscapedSlashesIsDecoded)
{
    // The Base64 of FB FF BF FF FF FF 01 02 is "+/+/////AQI=": an encoder that escapes "/" writes
    // it with five \/ in it; \u escapes are as legal.
    const std::vector<unsigned char> signature = {0xFB, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    const char *const written[] = {
        R"(+/+/////AQI=)",
        R"(+\/+\/\/\/\/\/AQI=)",
        R"(\u002b\u002F+/////AQI\u003d)",
    };
    for (const char *raw : written) {
        TListSignHash list;
        TDataEncryptDecrypt *item = new TDataEncryptDecrypt;
        ASSERT_EQ(1, item->DataValue.AddString("valor"));
        // ComputeHashID fills HashID, which the reply below quotes as the signature's id, so it
        // must run before the reply is built for ReadSignatures to find this item.
        ASSERT_EQ(1, item->ComputeHashID(0));
        ASSERT_EQ(1, list.Add(item));

        // The raw text goes into the reply unchanged, so each way of writing the same Base64
        // reaches the JSON reader and must decode to the same eight bytes.
        const std::string reply = std::string(R"({"status":200,"content":{"signatures":[{"id":")") +
                                  item->HashID.Text() + R"(","raw_signature":")" + raw + R"("}]}})";
        TPlatStringJSON response;
        ASSERT_EQ(1, response.LoadFromMemory(reply.c_str())) << reply;
        EXPECT_EQ(1, TNRConexResponse::ReadSignatures(&response, &list)) << raw;
        EXPECT_EQ(1, item->IsSigned) << raw;
        EXPECT_EQ(signature, std::vector<unsigned char>(item->DataResult.FileData,
                                                        item->DataResult.FileData + item->DataResult.LenFileData))
            << raw;
    }
}

} // namespace
