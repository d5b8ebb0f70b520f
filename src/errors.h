// The failures that travel to the entry point, one family for every layer. Each message is
// complete (it names the file and what was wrong), so the entry prints what() as it is; the
// members let a caller or a test tell where the fault lies without reading the message.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

/// The base of every failure the program reports itself, so that one catch takes them all;
/// anything else that reaches the entry is a fault of the program.
struct zel_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A file that cannot be opened, read or written.
struct file_error : zel_error {
    file_error(std::string file, const std::string& message) : zel_error(message), path(std::move(file)) {}
    /// "<what>: <the system's text for `reason`>", worded as std::system_error words it.
    file_error(std::string file, const std::string& what, std::error_code reason)
        : zel_error(what + ": " + reason.message()), path(std::move(file)), reason_(reason)
    {}

    /// The system's error code (errno's, or GetLastError's on Windows); 0 when the system
    /// reported none.
    const std::error_code& code() const noexcept { return reason_; }

    std::string path;

private:
    std::error_code reason_;
};

/// Contents that do not fit their format: a line of a text file, or a byte offset of a
/// binary one.
struct format_error : zel_error {
    struct at_line {
        std::size_t number;  // from 1
    };
    struct at_offset {
        std::uint64_t offset;  // from 0
    };

    /// "<file>: line <n>: <detail>"
    format_error(std::string file, at_line place, std::string what_is_wrong)
        : zel_error(file + ": line " + std::to_string(place.number) + ": " + what_is_wrong), path(std::move(file)),
          line(place.number), detail(std::move(what_is_wrong))
    {}
    /// "<file>: at offset <n>: <detail>"
    format_error(std::string file, at_offset place, std::string what_is_wrong)
        : zel_error(file + ": at offset " + std::to_string(place.offset) + ": " + what_is_wrong), path(std::move(file)),
          offset(place.offset), detail(std::move(what_is_wrong))
    {}
    /// A message of another shape, with the place as far as it is known.
    format_error(const std::string& message, std::string file, std::optional<std::size_t> line_number,
                 std::optional<std::uint64_t> byte_offset, std::string what_is_wrong)
        : zel_error(message), path(std::move(file)), line(line_number), offset(byte_offset),
          detail(std::move(what_is_wrong))
    {}

    std::string path;
    std::optional<std::size_t> line;
    std::optional<std::uint64_t> offset;
    std::string detail;
};

/// Bytes of a text file that are not strict UTF-8: a format error that readers of other
/// people's files (friends lists) may pass over.
struct decoding_failure : format_error {
    using format_error::format_error;
};

/// A name that is not there: a key a section lacks, a value asked for as a kind it is not,
/// or a lender that no share matches.
struct lookup_failure : zel_error {
    using zel_error::zel_error;
};

/// The run's own data (settings, Steam's files, the state of the share files) does not allow
/// it to go on; exit status 1.
struct data_error : zel_error {
    using zel_error::zel_error;
};

/// A share file that another program wrote after the run had read it: nothing was written over
/// it. The window offers to read the files again.
struct share_file_changed : data_error {
    share_file_changed(std::string file, const std::string& message, bool disabled_written = false)
        : data_error(message), path(std::move(file)), disabled_file_written(disabled_written)
    {}

    std::string path;
    /// The disabled-shares file was replaced before the change to `path` was seen.
    bool disabled_file_written;
};

/// Steam is not where the settings say: the message (one or more lines, each ended by a line
/// feed) goes to standard output; exit status 1.
struct setup_error : zel_error {
    using zel_error::zel_error;
};

/// A command-line error: the usage text and the message go to standard error; exit status 2.
struct usage_error : zel_error {
    using zel_error::zel_error;
};

/// A failure of the operating system's process facility.
struct process_error : zel_error {
    enum class kind {
        failed,
        access_denied,   // the system refused access to the process
        gone,            // the process has ended, or there is no process with that ID
        not_executable,  // the program to start does not exist or may not be run
    };

    explicit process_error(const std::string& message, kind what = kind::failed, std::string said = {})
        : zel_error(message), reason(what), system_text(std::move(said))
    {}

    kind reason;
    /// What the system said, such as "Operation not permitted"; empty when it said nothing.
    std::string system_text;
};
