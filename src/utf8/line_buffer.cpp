#include "utf8/line_buffer.h"

#include "utf8/utf8.h"

#include <utility>

namespace utf8 {

namespace {

// A line longer than this is passed on in parts, so that the buffer never grows without end.
constexpr std::size_t longest_wait = 4096;

const std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

line_buffer::line_buffer(writer write) : write_(std::move(write)) {}

line_buffer::int_type line_buffer::overflow(int_type byte)
{
    if (traits_type::eq_int_type(byte, traits_type::eof()))
        return traits_type::not_eof(byte);
    const char character = traits_type::to_char_type(byte);
    waiting_ += character;
    if ((character == '\n' || waiting_.size() >= longest_wait) && !pass_on(false))
        return traits_type::eof();
    return byte;
}

std::streamsize line_buffer::xsputn(const char* bytes, std::streamsize count)
{
    const std::string_view text(bytes, static_cast<std::size_t>(count));
    waiting_ += text;
    if ((text.find('\n') != std::string_view::npos || waiting_.size() >= longest_wait) && !pass_on(false))
        return 0;
    return count;
}

int line_buffer::sync()
{
    return pass_on(false) ? 0 : -1;
}

bool line_buffer::finish()
{
    return pass_on(true);
}

bool line_buffer::pass_on(bool at_end)
{
    const std::string_view text = waiting_;
    const std::size_t end = text.size() - (at_end ? 0 : cut_off_length(text));
    std::string repaired;
    std::size_t done = 0;
    for (std::size_t at = skip_ascii(text.substr(0, end)); at < end;) {
        const std::size_t length = sequence_length(text, at);
        if (length != 0) {
            at = skip_ascii(text.substr(0, end), at + length);
            continue;
        }
        repaired.append(text, done, at - done).append(replacement);
        done = ++at;
    }
    const std::string_view whole =
        done == 0 ? text.substr(0, end) : std::string_view(repaired.append(text, done, end - done));
    const bool written = whole.empty() || write_(whole);
    waiting_.erase(0, end);
    return written;
}

}  // namespace utf8
