#include "text/name_search.h"

#include "text/name_fold_table.h"
#include "utf8/utf8.h"

#include <algorithm>
#include <array>

namespace {

// What each ASCII byte becomes: letters lower-cased, digits kept, a blank for each other byte.
// Names are mostly ASCII, so most bytes never reach the Unicode tables.
constexpr std::array<char, 128> ascii_forms = [] {
    std::array<char, 128> forms{};
    for (auto& form : forms)
        form = ' ';
    for (char digit = '0'; digit <= '9'; ++digit)
        forms[static_cast<std::size_t>(digit)] = digit;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        forms[static_cast<std::size_t>(letter)] = letter;
        forms[static_cast<std::size_t>(letter - 'a' + 'A')] = letter;
    }
    return forms;
}();

// The most bytes one character's folding takes: three code points.
constexpr std::size_t max_folded_bytes = 3 * utf8::max_sequence_length;

// Writes the case folding of `point`, whose UTF-8 is `bytes`, and returns the end of what it wrote.
char* write_folded(char* out, char32_t point, std::string_view bytes)
{
    using namespace name_fold_table;
    const auto starts_after = [](char32_t value, const fold_run& run) { return value < run.first; };
    const auto* const after = std::upper_bound(fold_runs, fold_runs + fold_run_count, point, starts_after);
    if (after != fold_runs && point <= after[-1].last && (point - after[-1].first) % after[-1].stride == 0)
        return utf8::encode(static_cast<char32_t>(static_cast<std::int32_t>(point) + after[-1].delta), out);
    const auto before = [](const fold_expansion& expansion, char32_t value) { return expansion.from < value; };
    const auto* const end = fold_expansions + fold_expansion_count;
    const auto* const expansion = std::lower_bound(fold_expansions, end, point, before);
    if (expansion != end && expansion->from == point) {
        for (const char32_t folded : expansion->to)
            if (folded != 0)
                out = utf8::encode(folded, out);
        return out;
    }
    return std::copy(bytes.begin(), bytes.end(), out);
}

}  // namespace

void search_form(std::string_view utf8_text, std::string& out)
{
    // Written through a pointer into room made beforehand, so that the loop over ASCII bytes
    // checks no capacity.
    std::size_t length = 0;
    const auto room = [&](std::size_t bytes) {
        if (out.size() < length + bytes)
            out.resize(std::max(length + bytes, 2 * out.size()));
        return &out[length];
    };
    // A separator is written only after a word character, so that a run of them is one blank
    // and none leads; one that trails is taken off at the end.
    unsigned after_word = 0;
    for (std::size_t at = 0; at < utf8_text.size();) {
        const std::size_t ascii_end = utf8::skip_ascii(utf8_text, at);
        char* const start = room(ascii_end - at);
        char* write = start;
        // Each byte is stored and then kept or not, by what it and the byte before are, not by
        // what was written: no branch to mispredict (separators come irregularly) and no wait on
        // the byte before's outcome. This halved the time on ASCII names.
        for (; at < ascii_end; ++at) {
            const char form = ascii_forms[static_cast<unsigned char>(utf8_text[at])];
            const unsigned word = form != ' ';
            *write = form;
            write += word | after_word;
            after_word = word;
        }
        length += static_cast<std::size_t>(write - start);
        if (at == utf8_text.size())
            break;
        const auto character = utf8::decode(utf8_text, at);
        char* const character_start = room(max_folded_bytes);
        write = character_start;
        if (character.length == 0 ||
            !in_ranges(name_fold_table::word, name_fold_table::word_count, character.code_point)) {
            *write = ' ';
            write += after_word;
            after_word = 0;
            at += std::max<std::size_t>(character.length, 1);
        } else {
            write = write_folded(write, character.code_point, utf8_text.substr(at, character.length));
            after_word = 1;
            at += character.length;
        }
        length += static_cast<std::size_t>(write - character_start);
    }
    if (length != 0 && out[length - 1] == ' ')
        --length;
    out.resize(length);
}

std::string search_form(std::string_view utf8_text)
{
    std::string out;
    search_form(utf8_text, out);
    return out;
}

std::string case_folded(std::string_view utf8_text)
{
    std::string out;
    char folded[max_folded_bytes];
    for (std::size_t at = 0; at < utf8_text.size();) {
        const char byte = utf8_text[at];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
            ++at;
            continue;
        }
        const auto character = utf8::decode(utf8_text, at);
        if (character.length == 0) {
            out += byte;
            ++at;
            continue;
        }
        char* end = write_folded(folded, character.code_point, utf8_text.substr(at, character.length));
        out.append(folded, static_cast<std::size_t>(end - folded));
        at += character.length;
    }
    return out;
}
