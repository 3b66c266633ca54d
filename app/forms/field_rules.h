// The rules of typed field values, shared by the record form and the field
// edit window: what a field shows when editing starts, which characters may
// be typed, what OK accepts, and how an accepted text becomes the stored
// value (dates through the "MM/DD/YY" picture, numbers by the number
// layout).  Texts here are the bytes of the edit field as the table stores
// them; only character fields can hold anything beyond ASCII.
#pragma once

#include <string>
#include <string_view>

#include "core/date_text.h"

namespace kv::app::forms {

// Program messages of typed input.
namespace msg {
constexpr int numbers_only = 1106;      // "Numbers only allowed."
constexpr int date_format = 1128;       // "Date format error. MM/DD/YY required."
constexpr int no_such_date = 1170;      // "No such date. Check the month and day."
constexpr int logical_values = 1129;    // "Logical values ynYNtfTF only allowed."
constexpr int too_many_signs = 1130;    // "Too many signs."
constexpr int sign_first = 1131;        // "Sign must be in first position."
constexpr int too_many_decimals = 1132;  // "Too many decimals."
}  // namespace msg

constexpr const char *kBlankDateText = kBlankDate;
constexpr const char *kLogicalFalse = "N";
// Shown (caption "Korvane") when a number has more integer digits than its
// field has room for; storing it would silently drop its leading digits.
constexpr const char *kNumberTooLarge = "Number too large for the field.";

constexpr std::string_view kDateCharacters = " 0123456789/";
constexpr std::string_view kLogicalCharacters = "ynYNtfTF";
constexpr std::string_view kNumberCharacters = "0123456789.-+";

// A field as the rules see it: type letter, width and decimals, and for a
// date the stored value it held (whose century a two-digit year takes).
struct FieldShape {
    char type = 'C';
    int width = 0;
    int decimals = 0;
    std::string held;
};

// The text an edit field starts with for a stored value: character values
// without trailing blanks, dates as shown_date() gives them, a logical's one character
// (a blank shows "N"), numbers without leading blanks ("0", or "0.00" for
// two decimals, when all blank), anything else as stored.
std::string display_text(const FieldShape &field, std::string_view stored);

// The typing check of every character typed so far: 0 when the text may
// stand, else the message number (1128 dates, 1129 logicals, 1106 numbers).
// Other types accept anything.
int typing_check(char type, std::string_view text);

// What OK found for one field.
struct OkCheck {
    int message = 0;   // 0 valid; else the program message to show
    std::string note;  // a message without a number (kNumberTooLarge), else empty
    bool replace = false;
    std::string replacement;  // the field's new text when `replace` is set

    bool valid() const { return message == 0 && note.empty(); }
};

// The OK check of one field's text.  Dates: empty, or starting with a
// blank, is the blank date (shown as "  /  /  "); otherwise a date as
// read_typed_date() reads it: a text of another shape gives 1128, a month
// or day that does not exist (02/30, or 02/29 of a year that is no leap
// year: such a date stored in a table makes other programs fail to read it)
// gives 1170; the text stays as typed, so that the user can mend it.
// Logicals: empty, or only "ynYNtfTF", else 1129 and "N".  Numbers: empty, or only "0123456789.-+" (1106) with at most
// one sign (1130) that stands first (1131) and at most one point (1132); the
// text stays.  A number whose integer part does not fit the field is
// refused with kNumberTooLarge.
OkCheck ok_check(const FieldShape &field, std::string_view text);

// The number layout of a typed number into a field of width w with d
// decimals: right-aligned in w characters, "+" dropped, the integer digits
// ending before the point at w - d - 1, the decimals after it cut (not
// rounded) or filled with "0"; an empty text gives 0 ("  0.00").
std::string number_layout(std::string_view text, int width, int decimals);

// Whether the integer part of the typed number fits the integer positions
// of the number layout.
bool number_fits(std::string_view text, int width, int decimals);

// The stored form of an accepted text: dates "CCYYMMDD" (blank for the
// blank date; two-digit years placed by the field's held date or the year
// window), numbers by the number layout, anything else as typed (the
// field write pads or cuts it to the width).
std::string stored_text(const FieldShape &field, std::string_view text);


}  // namespace kv::app::forms
