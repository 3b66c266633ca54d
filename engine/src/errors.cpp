// Error reporting: the engine's string table of error texts and u4error,
// which records the number and hands the formatted text to the host.
#include <cstdio>

#include "engine_state.h"

namespace {

// Turns an error number into a message and passes it to the host's handler, or to stderr when none
// is set. A report first stores its number in the engine state, then looks up the text by a linear
// scan of a constant table, formats both into a local buffer and delivers it. Control then returns
// to the caller, so the routine that found the error must still end its own work.
struct ErrorText {
    int16_t number;
    const char *text;
};

// The engine's string table, by error number.
constexpr ErrorText kErrorTexts[] = {
    {100, "Creating File"},
    {120, "Opening File"},
    {140, "Reading from File"},
    {150, "Seeking to File Position"},
    {160, "Writing to File"},
    {180, "Closing File"},
    {190, "Removing File"},
    {200, "File is not an xBase Database"},
    {210, "Table Format is Read Only"},
    {240, "No Open Database"},
    {260, "Record Length is Too Large"},
    {270, "Unrecognized Field"},
    {300, "Building Index File"},
    {310, "Closing Index File"},
    {320, "File is not an Index File"},
    {330, "Index File is out of Date"},
    {335, "Index File Record does not Exist"},
    {340, "Key is not Unique"},
    {350, "Key Evaluates to Logical Result"},
    {360, "Key Length or Type has Changed"},
    {370, "Key Length over 100 Characters"},
    {380, "Seek on Database with no Index File"},
    {400, "Locking a File"},
    {450, "Unlocking a File"},
    {500, "Database not Located while Evaluating Expression"},
    {510, "Executing Null Expression"},
    {515, "Illegal Date"},
    {520, "Expecting quote or parenthesis while Evaluating Expression"},
    {530, "Expression is not Complete"},
    {540, "Overflow while Evaluating Expression"},
    {550, "Parameter or Operator has the Wrong Type"},
    {560, "Right Bracket Missing in Expression"},
    {570, "Unrecognized Function in Expression"},
    {575, "Unrecognized Operator in Expression"},
    {580, "Unrecognized Value in Expression"},
    {590, "Unterminated String in Expression"},
    {595, "Wrong Number of Parameters in Expression"},
    {600, "Editing Memo File with Editor"},
    {620, "Memo File Name Inconsistency"},
    {640, "Memo File Entry is over 32767 Bytes"},
    {700, "Illegal Window Reference Number"},
    {800, "Illegal Related Database"},
    {820, "No Controlling Database"},
    {840, "Relating Databases"},
    {900, "Out of Memory"},
    {920, "Memory Allocation Error"},
    {950, "Overwritten Memory"},
    {1000, "Not Enough Memory to Sort"},
    {1010, "Too Many Records in Sort"},
};

// The box shows at most 80 characters of a text.
constexpr int kTextLimit = 80;

}  // namespace

extern "C" {

// The result is never null: a number missing from the table gives an empty string, so its message
// ends right after the number line.
const char *u4error_text(int16_t number) {
    for (const ErrorText &entry : kErrorTexts)
        if (entry.number == number) return entry.text;
    return "";
}

int16_t u4error(int16_t number, const char *context) {
    // Stored before delivery, so a handler that calls u4error_last already sees this number.
    kv::engine().last_error = number;

    // The longest message fits: 14 characters of label, up to 6 for a number such as -32768, the
    // newline, 80 of text and the terminator make 102 bytes. The buffer is local, so a handler
    // must copy what it wants to keep.
    char message[128];
    if (number == 0)
        std::snprintf(message, sizeof message, "Error Number: %d\nUndefined.", number);
    else
        std::snprintf(message, sizeof message, "Error Number: %d\n%.*s", number, kTextLimit,
                      u4error_text(number));

    const kv::ErrorSink &sink = kv::engine().errors;
    // A handler gets an empty string for a null context; the stderr branch leaves the context out.
    if (sink.handler != nullptr)
        sink.handler(number, message, context != nullptr ? context : "", sink.user);
    else
        std::fprintf(stderr, "Korvane Error\n%s\n", message);
    // The result is 0 for every number, so callers signal failure themselves, as
    // current_table_or_report does with nullptr.
    return 0;
}

// Handler and user pointer are replaced together; a null handler brings back the stderr output.
void u4error_set_handler(U4ERROR_HANDLER handler, void *user) {
    kv::engine().errors = {handler, user};
}

// Reading does not reset the number, so it may stem from a much earlier call.
int16_t u4error_last(void) {
    return kv::engine().last_error;
}

}  // extern "C"
