#include "platform/Quoted.h"

#include <gtest/gtest.h>

#include <string>

TEST(Quoted, EscapesWhatCouldDriveATerminalAndKeepsTheRestAsItIs)
{
    const struct
    {
        std::string Text;
        std::string Shown;
    } Cases[] = {
        {"plain ~/setup.marble", "\"plain ~/setup.marble\""},
        {"", "\"\""},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb1",
         "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\xb1\""},
        {"\x1b]0;owned\x07\x1b[2J", "\"\\x1b]0;owned\\x07\\x1b[2J\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"line\r\nnext\ttab\x7f", "\"line\\x0d\\x0anext\\x09tab\\x7f\""},
        // C1 controls in UTF-8, and the same bytes alone, which are no UTF-8.
        {"\xc2\x9b"
         "1m\xc2\x85",
         "\"\\xc2\\x9b1m\\xc2\\x85\""},
        {"\x9b"
         "1m",
         "\"\\x9b1m\""},
        // Overlong, surrogate, beyond U+10FFFF, cut short: each byte on its own.
        {"\xc0\x9b", "\"\\xc0\\x9b\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        {"\xe2\x82", "\"\\xe2\\x82\""},
        {"\xe2\x82x", "\"\\xe2\\x82x\""},
        // Already shown text is left as it is: quoting twice adds nothing but quotes.
        {"\\x1b", "\"\\x1b\""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(Quoted(Case.Text), Case.Shown) << Case.Shown;
}
