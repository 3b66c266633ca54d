// Conversions of memo texts: soft line breaks, line ends and code pages.
#include "memo/memo_text.h"

namespace kv::app {

namespace {

// Any of CR LF, CR and LF becomes '\n'.
std::string with_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A carriage return is always written as '\n', and a line feed right after it is skipped,
        // so "a\r\n\rb" becomes "a\n\nb". The bound check covers a text that ends in a lone
        // carriage return.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Expects line ends that are already plain '\n': a CR LF in the input would come out as CR CR LF.
// Callers therefore pass the text through with_newlines() first.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte such as 0x80 fits no case and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2)) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string memo_display_text(std::string_view stored, const TextCodec &codec) {
    std::string bytes;
    bytes.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        // Must happen before decoding, while 0x8D is still a raw byte and not yet a character of
        // the code page.
        if (static_cast<unsigned char>(stored[i]) == 0x8D) {
            bytes += ' ';
            ++i;  // the line feed (or whatever byte) after it goes too
        } else {
            bytes += stored[i];
        }
    }
    return with_newlines(codec.decode(bytes));
}

StoreCheck memo_stored_bytes(const std::string &text, const TextCodec &codec, std::string &out,
                             std::string *problem) {
    out.clear();
    if (text.find(kEndOfText) != std::string::npos) return StoreCheck::end_of_text;
    const std::string crlf = with_crlf(with_newlines(text));
    std::optional<std::string> bytes = codec.encode_exactly(crlf, problem);
    if (!bytes) return StoreCheck::unencodable;
    // The limit counts encoded bytes, not characters: in a single-byte code page, 32,000
    // characters of which 1,000 are line ends make 33,000 bytes and are refused.
    if (bytes->size() > kMemoStoreLimit) return StoreCheck::too_long;
    out = std::move(*bytes);
    return StoreCheck::ok;
}

std::string imported_text(std::string_view file, const TextCodec &codec) {
    if (valid_utf8(file)) return with_newlines(file);
    return with_newlines(codec.decode(file));
}

std::string exported_bytes(const std::string &text) {
    return with_crlf(with_newlines(text));
}

}  // namespace kv::app
