#include "core/settings_json.h"

#include "text/text.h"
#include "utf8/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

class json_writer {
public:
    explicit json_writer(std::string_view line_end) : line_end_(line_end) {}

    std::string take() { return std::move(out_); }

    void write_value(const nlohmann::json& value, std::size_t level)
    {
        using value_t = nlohmann::json::value_t;
        switch (value.type()) {
        case value_t::null: out_ += "null"; break;
        case value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; break;
        case value_t::number_integer: out_ += std::to_string(value.get<std::int64_t>()); break;
        case value_t::number_unsigned: out_ += std::to_string(value.get<std::uint64_t>()); break;
        case value_t::number_float: write_float(value.get<double>()); break;
        case value_t::string: write_text(value.get_ref<const std::string&>()); break;
        case value_t::array: write_array(value, level); break;
        case value_t::object: write_object(value, level); break;
        case value_t::binary: fail("binary data has no JSON text");
        case value_t::discarded: fail("a discarded value has no JSON text");
        }
    }

private:
    void new_line(std::size_t level)
    {
        out_ += line_end_;
        out_.append(4 * level, ' ');
    }

    void write_array(const nlohmann::json& array, std::size_t level)
    {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        std::size_t index = 0;
        for (const auto& element : array) {
            if (index != 0)
                out_ += ',';
            new_line(level + 1);
            path_.push_back("[" + std::to_string(index) + "]");
            write_value(element, level + 1);
            path_.pop_back();
            ++index;
        }
        new_line(level);
        out_ += ']';
    }

    // nlohmann::json keeps object keys in a std::map of std::string, whose order compares
    // bytes as unsigned char: for UTF-8 keys that is the order of their code points.
    void write_object(const nlohmann::json& object, std::size_t level)
    {
        if (object.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& member : object.items()) {
            if (!first)
                out_ += ',';
            first = false;
            new_line(level + 1);
            path_.push_back("\"" + printable(member.key()) + "\"");
            write_text(member.key());
            out_ += ": ";
            write_value(member.value(), level + 1);
            path_.pop_back();
        }
        new_line(level);
        out_ += '}';
    }

    void write_text(std::string_view text)
    {
        out_ += '"';
        std::size_t position = 0;
        while (position < text.size()) {
            std::size_t start = position;
            const utf8::character character = utf8::decode(text, position);
            const char32_t code_point = character.code_point;
            if (character.length == 0)
                fail("text is not valid UTF-8 at byte " + std::to_string(start) + " of \"" + printable(text) + "\"");
            position += character.length;
            switch (code_point) {
            case U'"': out_ += "\\\""; break;
            case U'\\': out_ += "\\\\"; break;
            case U'\n': out_ += "\\n"; break;
            case U'\r': out_ += "\\r"; break;
            case U'\t': out_ += "\\t"; break;
            case U'\b': out_ += "\\b"; break;
            case U'\f': out_ += "\\f"; break;
            default:
                if (code_point >= 0x20 && code_point <= 0x7E) {
                    out_ += static_cast<char>(code_point);
                } else if (code_point < 0x10000) {
                    write_unicode_escape(code_point);
                } else {
                    char32_t offset = code_point - 0x10000;
                    write_unicode_escape(0xD800 + (offset >> 10));
                    write_unicode_escape(0xDC00 + (offset & 0x3FF));
                }
            }
        }
        out_ += '"';
    }

    void write_unicode_escape(char32_t code_unit)
    {
        static const char hex_digits[] = "0123456789abcdef";
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out_ += hex_digits[(code_unit >> shift) & 0xF];
    }

    // Shortest round-trip digits; fixed notation for decimal exponents -4 to 15 (with ".0"
    // when integral), else d.ddde+XX, the common repr form that reads back everywhere.
    void write_float(double number)
    {
        if (!std::isfinite(number))
            fail("the number " + std::to_string(number) + " has no JSON text");
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
        std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
        if (scientific.front() == '-') {
            out_ += '-';
            scientific.remove_prefix(1);
        }
        std::size_t mark = scientific.find('e');
        std::string digits;
        for (char character : scientific.substr(0, mark))
            if (character != '.')
                digits += character;
        std::string_view exponent_text = scientific.substr(mark + 1);
        bool negative_exponent = exponent_text.front() == '-';
        if (exponent_text.front() == '-' || exponent_text.front() == '+')
            exponent_text.remove_prefix(1);
        int exponent = 0;
        std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
        if (negative_exponent)
            exponent = -exponent;

        if (exponent >= 16 || exponent < -4) {
            out_ += digits.front();
            if (digits.size() > 1) {
                out_ += '.';
                out_.append(digits, 1, std::string::npos);
            }
            out_ += exponent < 0 ? "e-" : "e+";
            int magnitude = exponent < 0 ? -exponent : exponent;
            if (magnitude < 10)
                out_ += '0';
            out_ += std::to_string(magnitude);
        } else if (exponent >= 0) {
            auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out_ += digits;
                out_.append(whole - digits.size(), '0');
                out_ += ".0";
            } else {
                out_.append(digits, 0, whole);
                out_ += '.';
                out_.append(digits, whole, std::string::npos);
            }
        } else {
            out_ += "0.";
            out_.append(static_cast<std::size_t>(-exponent - 1), '0');
            out_ += digits;
        }
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        std::string place;
        for (const auto& part : path_)
            place += (place.empty() ? "" : " > ") + part;
        throw std::invalid_argument("at " + (place.empty() ? std::string("the top level") : place) + ": " + what);
    }

    std::string out_;
    std::string_view line_end_;
    std::vector<std::string> path_;
};

}  // namespace

std::string dump_settings_json(const nlohmann::json& value, std::string_view line_end)
{
    json_writer writer(line_end);
    writer.write_value(value, 0);
    return writer.take();
}
