// The memo text between its three forms: the bytes the memo file stores
// (the table's code page, lines ended by carriage return and line feed),
// the editor's text (UTF-8, lines ended by '\n') and the text files of
// import and export (UTF-8, lines ended by carriage return and line feed).
#pragma once

#include <string>
#include <string_view>

#include "platform/text_codec.h"

namespace kv::app {

constexpr char kEndOfText = 0x1A;  // ends an entry of the memo file
// m3read reads at most this many bytes of a memo (its buffer of 32,767
// bytes less the terminator), so a longer text could not be read back whole.
constexpr size_t kMemoStoreLimit = 32766;

// The editor's text of stored bytes: every soft line break of other
// editors (0x8D and the byte after it) becomes one blank; line ends become '\n'.
std::string memo_display_text(std::string_view stored, const TextCodec &codec);

enum class StoreCheck { ok, end_of_text, unencodable, too_long };
// The bytes to store for the editor's text, or why it cannot be stored
// (for unencodable, `problem` gets the words naming the character).
StoreCheck memo_stored_bytes(const std::string &text, const TextCodec &codec, std::string &out,
                             std::string *problem = nullptr);

// The editor's text of a text file's bytes: UTF-8 when the file is valid
// UTF-8, else the table's code page (a file of an older program).
std::string imported_text(std::string_view file, const TextCodec &codec);
// The bytes of the text file that export writes.
std::string exported_bytes(const std::string &text);

bool valid_utf8(std::string_view text);

}  // namespace kv::app
