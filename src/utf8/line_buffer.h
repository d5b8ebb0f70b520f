// A stream buffer for a writer that takes text, not bytes, such as a console window: it hands
// on what is written to it as well-formed UTF-8, a line at a time.
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace utf8 {

/// Passes what is written on to its writer at each line end, when flushed, and when a line
/// grows long. A character that a write cuts off waits for the rest of it; each byte that
/// begins no well-formed sequence is passed on as U+FFFD, so that it still shows.
class line_buffer : public std::streambuf {
public:
    /// Takes text that is well-formed UTF-8; false when it could not be written.
    using writer = std::function<bool(std::string_view text)>;

    explicit line_buffer(writer write);

    /// Passes on all that waits, a character still cut off as U+FFFD: for the end of the
    /// output, when no more bytes will come to complete it. False when the writer failed.
    bool finish();

protected:
    int_type overflow(int_type byte) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;

private:
    bool pass_on(bool at_end);

    writer write_;
    std::string waiting_;
};

}  // namespace utf8
