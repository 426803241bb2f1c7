// Any bytes as the reply to a count or a record request, with any number of them arrived and the
// leftovers of earlier reads in the rest of the buffer: the readers take only what arrived.
#include <cctype>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/Frames.h"

namespace px340 {
namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_readers: broken: %s\n", what);
    std::abort();
}

#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) Fail(#condition); \
    } while (0)

// strtol on the hexadecimal digits that follow any blanks among the at most four bytes at
// offsets 2..5 from `start` that arrived: a sign or a "0x" is no digit.
std::uint32_t ExpectedCount(const ReplyBuffer& reply, std::size_t start) {
    const std::size_t arrived = std::min(reply.arrived, kReplyBufferSize);
    const std::size_t end = std::min<std::size_t>(arrived, start + 6);
    std::string text =
        end > start + 2 ? std::string(reply.bytes + start + 2, end - start - 2) : std::string();
    std::size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    std::size_t last = first;
    while (last < text.size() && std::isxdigit(static_cast<unsigned char>(text[last]))) ++last;
    text = text.substr(first, last - first);
    return static_cast<std::uint32_t>(std::strtol(text.c_str(), nullptr, 16));
}

// The last STX after offset 0 among the bytes that arrived before `end`, or 0 when none: where
// a reply with noise ahead of it would start.
std::size_t LastStx(const ReplyBuffer& reply, std::size_t end) {
    const std::string arrived(reply.bytes, std::min({reply.arrived, kReplyBufferSize, end}));
    const std::size_t at = arrived.rfind('\x02');
    return at == std::string::npos ? 0 : at;
}

// The offset of the first ',' from offset 7 on among the arrived bytes, or 0 when they hold none
// before a zero. Every other byte ahead of it is the record's.
std::size_t ExpectedComma(const ReplyBuffer& reply) {
    const std::size_t end = std::min(reply.arrived, kReplyBufferSize);
    for (std::size_t offset = 7; offset < end; ++offset) {
        if (reply.bytes[offset] == '\0') return 0;
        if (reply.bytes[offset] == ',') return offset;
    }
    return 0;
}

void CheckField(const ReplyBuffer& reply, const FirstField& field) {
    const std::size_t comma = ExpectedComma(reply);
    CHECK(field.found == (comma != 0));
    if (LastStx(reply, kReplyBufferSize) != 0) CHECK(ReplyStartInDoubt(reply));
    if (!field.found) return;
    CHECK(field.begin == reply.bytes + 7);
    CHECK(field.length == comma - 7);
    CHECK(field.length <= kMaxFirstFieldLength);
    // The ',' that ends the field arrived too.
    CHECK(field.begin + field.length < reply.bytes + reply.arrived);
    CHECK(std::memchr(field.begin, ',', field.length) == nullptr);
    CHECK(std::memchr(field.begin, '\0', field.length) == nullptr);
}

// The same reply with other leftovers behind what arrived.
ReplyBuffer WithLeftovers(const ReplyBuffer& reply, char leftover) {
    ReplyBuffer other = reply;
    const std::size_t arrived = std::min(reply.arrived, kReplyBufferSize);
    std::memset(other.bytes + arrived, leftover, kReplyBufferSize - arrived);
    return other;
}

}  // namespace
}  // namespace px340

// The first byte is the number of bytes that arrived; the rest fill the buffer from its start,
// arrived or left over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace px340;
    if (size == 0) return 0;
    ReplyBuffer reply;
    reply.arrived = data[0];
    std::memcpy(reply.bytes, data + 1, std::min(size - 1, kReplyBufferSize));

    const std::uint32_t count = ReadCountReply(reply).count;
    const std::size_t stx = LastStx(reply, kReplyBufferSize);
    CHECK(count == ExpectedCount(reply, 0) || (stx != 0 && count == ExpectedCount(reply, stx)));
    CHECK(count <= 0xFFFF);
    const FirstField field = FindFirstField(reply);
    CheckField(reply, field);

    for (char leftover : {',', '7', '\0'}) {
        const ReplyBuffer other = WithLeftovers(reply, leftover);
        CHECK(ReadCountReply(other).count == count);
        const FirstField otherField = FindFirstField(other);
        CHECK(otherField.found == field.found);
        CHECK(otherField.length == field.length);
        CHECK(ReplyStartInDoubt(other) == ReplyStartInDoubt(reply));
        CHECK(StoredInReply(other) == StoredInReply(reply));
    }
    return 0;
}
