// The publisher check on arbitrary files: it never asks for a byte outside the file, gives one
// of its results with a reason, and gives the same result twice. The seeds are a small program
// signed by the certificate of tests/fixtures/pki/ee2048.pem, which is the pin here, so that the
// mutations reach every step of the check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "NRKeyUpdate/forms/TAuthenticode.h"

using atualizador::TAuthenticode;

namespace {

const char PIN[] = "3C:38:9B:29:A3:9A:3C:18:D6:61:6D:0B:90:29:FF:99:E7:D5:E4:FF";

struct Input {
    const uint8_t *data;
    size_t size;
};

bool ReadInput(void *context, uint64_t offset, void *buffer, size_t len)
{
    const Input *input = static_cast<const Input *>(context);
    FUZZ_CHECK(offset <= input->size && len <= input->size - offset);
    if (len > 0)
        memcpy(buffer, input->data + offset, len);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input = {data, size};
    std::string detail, again;
    const TAuthenticode::Result result = TAuthenticode::VerifyImage(ReadInput, &input, size, PIN, &detail);
    FUZZ_CHECK(result >= TAuthenticode::SIGN_MALFORMED && result <= TAuthenticode::SIGN_NOT_PUBLISHER);
    FUZZ_CHECK(!detail.empty());
    FUZZ_CHECK(TAuthenticode::VerifyImage(ReadInput, &input, size, PIN, &again) == result && again == detail);
    return 0;
}
