// The form in which a search by name compares game names and the value searched for.
#include "text/name_search.h"

#include <gtest/gtest.h>

#include <string>

TEST(SearchForm, folds_case_and_turns_each_run_of_other_characters_into_one_blank)
{
    struct fold_case {
        std::string text;
        std::string form;
    };
    const fold_case cases[] = {
        {"Half-Life 2", "half life 2"},
        {"ELDEN RING™", "elden ring"},
        {"  half   LIFE!! ", "half life"},
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"ẞ", "ss"},
        // Final and medial sigma fold alike.
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
        {"σίσυφος", "σίσυφοσ"},
        {"ΐ", "\u03b9\u0308\u0301"},  // one code point folds to three
        {"ŁÓDŹ", "łódź"},             // upper and lower case alternate
        {"\u212a", "k"},              // Kelvin sign
        {"Café", "café"},
        {"CAFÉ", "café"},
        // A combining accent belongs to its word.
        {"CAFE\u0301 Society", "cafe\u0301 society"},
        {"ﬁnal", "final"},
        {"Ⅻ: X²", "ⅻ x²"},
        {"𐐀𐐁", "𐐨𐐩"},  // four-byte UTF-8 in and out
        {"原神·Genshin", "原神 genshin"},
        {"Cat🐱Quest", "cat quest"},
        // Bytes that are not UTF-8 separate words; an overlong "/" is no character at all.
        {"Caf\xe9 Society", "caf society"},
        {"a\xc0\xaf"
         "b\xe2\x84",
         "a b"},
        {"", ""},
        {" -:™! ", ""},
    };
    std::string reused = "left over";
    for (const auto& test : cases) {
        EXPECT_EQ(search_form(test.text), test.form) << test.text;
        search_form(test.text, reused);
        EXPECT_EQ(reused, test.form) << test.text << " into a string that held the case before";
        EXPECT_EQ(search_form(test.form), test.form) << test.text << ": a search form is its own";
    }
}
