// The byte buffer driven by the input: a sequence of appends, inserts, deletions and pattern
// removals (sources also taken from the buffer's own content), each checked against a
// std::string holding what the content must be, with its result and terminator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "TArvoMemory.h"

namespace {

// Reads the operations' arguments from the input; zeros once it is used up.
struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at;
    bool More() const { return at < size; }
    unsigned int Byte() { return at < size ? data[at++] : 0u; }
    std::string Bytes(unsigned int n)
    {
        if (n > size - at)
            n = (unsigned int)(size - at);
        std::string s(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return s;
    }
};

std::string Reversed(std::string s)
{
    return std::string(s.rbegin(), s.rend());
}

// Removing the first occurrence in the text part (up to the first zero byte) until none is left.
std::string WithoutPattern(std::string model, const std::string &pattern)
{
    size_t lenText = model.find('\0');
    std::string text = model.substr(0, lenText == std::string::npos ? model.size() : lenText);
    std::string rest = model.substr(text.size());
    // The text before a removal held no occurrence, so the next one can only start where it
    // overlaps the join: searching from there finds the same first occurrence.
    for (size_t at = 0; (at = text.find(pattern, at)) != std::string::npos;) {
        text.erase(at, pattern.size());
        at = at >= pattern.size() - 1 ? at - (pattern.size() - 1) : 0;
    }
    return text + rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size, 0};
    TArvoMemory buf;
    std::string model;
    while (in.More() && model.size() < 65536) {
        const unsigned int op = in.Byte() % 12;
        const unsigned int a = in.Byte(), b = in.Byte();
        const unsigned int len = model.size();
        int result = -1, expected = -1;
        // The model is changed in place: a copy of it per operation cost more than the buffer.
        switch (op) {
        case 0: { // append bytes of the input
            std::string s = in.Bytes(a);
            result = buf.Add(s.data(), (unsigned int)s.size());
            expected = 1;
            model += s;
            break;
        }
        case 1: { // append bytes reversed
            std::string s = in.Bytes(a);
            result = buf.AddInvert(s.data(), (unsigned int)s.size());
            expected = 1;
            model += Reversed(s);
            break;
        }
        case 2: // zeros
            result = buf.AddZeros(a);
            expected = 1;
            model.append(a, '\0');
            break;
        case 3: { // insert before an offset
            std::string s = in.Bytes(b);
            unsigned int pos = len ? a % (len + 1) : a;
            result = buf.Insert(pos, s.empty() ? nullptr : s.data(), (unsigned int)s.size());
            if (len == 0 || pos >= len) {
                expected = 1;
                model += s;
            } else if (s.empty()) {
                expected = 0;
            } else {
                expected = 1;
                model.insert(pos, s);
            }
            break;
        }
        case 4: { // insert at a position through AddWithXOR, maybe reversed
            std::string s = in.Bytes(b & 0x7F);
            unsigned int pos = a % (len + 2); // one past the end means append
            result = buf.AddWithXOR(pos, nullptr, 0, s.data(), (unsigned int)s.size(), (int)(b >> 7));
            expected = 1;
            std::string put = (b >> 7) ? Reversed(s) : s;
            if (pos == 0 || pos > len)
                model += put;
            else
                model.insert(pos, put);
            break;
        }
        case 5: { // append masked with a key
            std::string s = in.Bytes(a);
            std::string key = in.Bytes(b % 9);
            result = buf.AddWithXOR(0, key.empty() ? nullptr : key.data(), (unsigned int)key.size(), s.data(),
                                    (unsigned int)s.size(), 0);
            if (key.empty()) {
                expected = 1;
                model += s;
            } else {
                expected = s.empty() ? 0 : 1;
                std::string masked = s;
                for (size_t i = 0; i < masked.size(); i++)
                    masked[i] = (char)(masked[i] ^ key[i % key.size()]);
                model += masked;
            }
            break;
        }
        case 6: { // delete a range, possibly past the end
            unsigned int pos = a % (len + 2), n = b % (len + 2);
            const bool had = buf.FileData != nullptr;
            result = buf.DeleteBytes(pos, n);
            if ((unsigned long long)pos + n <= len && had) {
                expected = 1;
                model.erase(pos, n);
            } else {
                expected = 0;
            }
            break;
        }
        case 7: { // remove every occurrence of a pattern
            std::string pattern = in.Bytes(a % 5 + 1);
            pattern = pattern.substr(0, strlen(pattern.c_str()));
            const bool had = buf.FileData != nullptr;
            result = buf.DeleteString(pattern.c_str());
            expected = pattern.empty() ? 0 : 1;
            if (!pattern.empty() && had)
                model = WithoutPattern(model, pattern);
            break;
        }
        case 8: { // append a slice of its own content
            if (len == 0)
                continue;
            unsigned int pos = a % len, n = b % (len - pos + 1);
            result = buf.Add(buf.FileData + pos, n);
            expected = 1;
            model += model.substr(pos, n);
            break;
        }
        case 9: { // insert a slice of its own content into itself
            if (len == 0)
                continue;
            unsigned int from = a % len, n = b % (len - from) + 1, pos = in.Byte() % len;
            result = buf.Insert(pos, buf.FileData + from, n);
            expected = 1;
            model.insert(pos, model.substr(from, n));
            break;
        }
        case 10: { // widen text (its length, or up to its first zero byte)
            std::string s = in.Bytes(a % 64);
            const int given = (b & 1) ? -1 : (int)s.size();
            result = buf.AddStringToWide(s.c_str(), given);
            const size_t n = given < 0 ? strlen(s.c_str()) : s.size();
            expected = n > 0 ? 1 : 0;
            if (n > 0) {
                for (size_t i = 0; i < n; i++) {
                    model += s[i];
                    model += '\0';
                }
                model.append(2, '\0');
            }
            break;
        }
        default: { // reload from a slice of itself, or clear
            if (len == 0 || (a & 1)) {
                result = buf.Clear();
                expected = 1;
                model.clear();
            } else {
                unsigned int pos = a % len, n = b % (len - pos + 1);
                result = buf.LoadFromMemory(buf.FileData + pos, n);
                expected = 1;
                model = model.substr(pos, n);
            }
            break;
        }
        }
        FUZZ_CHECK(result == expected);
        FUZZ_CHECK(buf.LenFileData == model.size());
        FUZZ_CHECK(buf.FileData || buf.LenFileData == 0);
        FUZZ_CHECK(model.empty() || memcmp(buf.FileData, model.data(), model.size()) == 0);
        FUZZ_CHECK(!buf.FileData || buf.FileData[buf.LenFileData] == 0);
    }
    return 0;
}
