// Ranking candidate code pages by how plausible the decoded text is: a
// character classifier for the scripts single-byte code pages carry, the
// per-word rules and the accented letters of the Latin-script languages.
#include "code_page_guess.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "code_page.h"

namespace kv::text {

namespace {

// Turns decoded text into a score for how much it reads like natural writing and ranks candidate
// code pages by it. The stored texts holding bytes outside ASCII are joined and decoded once per
// candidate, split into code points, classified, cut into words and scored word by word into one
// tally. The accented Latin letters gathered there are then weighed against known alphabets, which
// needs the whole text and so runs last. The candidate list's order matters too, since equal
// scores keep it.
enum class Kind { space, ascii_letter, digit, separator, letter, mark, common_sign, odd_sign, graphic, bad };
enum class Script { none, latin, greek, cyrillic, hebrew, arabic, thai };
enum class Case { none, upper, lower };

// Signs and spaces are built from the kind alone, so their script and case stay none; the word
// rules read those two fields for letters and marks.
struct Class {
    Kind kind;
    Script script = Script::none;
    Case letter_case = Case::none;
};

Class letter(Script script, Case c) {
    return Class{Kind::letter, script, c};
}

// Latin Extended-A: pairs of capital and small letters, the capital first,
// on even code points except in the two stretches where it is odd.
Case extended_a_case(uint32_t c) {
    // These three are small letters without a capital beside them, so the parity rule cannot place
    // them. U+0178 is a capital whose small letter is U+00FF, outside this block.
    if (c == 0x138 || c == 0x149 || c == 0x17F) return Case::lower;
    if (c == 0x178) return Case::upper;
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // U+010C is even and outside the odd stretches, so both sides are false and it is a capital;
    // U+017E is even inside a stretch, so the sides differ and it is small.
    return ((c % 2 == 1) == odd_capitals) ? Case::upper : Case::lower;
}

// The tests run in order and the first match wins, so the general ranges further down rely on the
// exceptions taken before them.
Class classify(uint32_t c) {
    // The no-break space must be caught here: it would otherwise reach the end and cost points as
    // an odd sign. Tab, CR and LF must precede the control-character test for the same reason.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0) return {Kind::space};
    if (c < 0x80) {
        if ((c >= 'a' && c <= 'z')) return {Kind::ascii_letter, Script::latin, Case::lower};
        if ((c >= 'A' && c <= 'Z')) return {Kind::ascii_letter, Script::latin, Case::upper};
        if (c >= '0' && c <= '9') return {Kind::digit};
        if (c < 0x20 || c == 0x7F) return {Kind::bad};
        return {Kind::separator};
    }
    // Covers the C1 control range and U+FFFD, which the decoder puts in place of undefined bytes.
    if (c < 0xA0 || c == 0xFFFD) return {Kind::bad};
    // The multiplication and division signs sit among the letters of this block; they are left out
    // here and end up as common signs.
    if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7)
        return letter(Script::latin, c <= 0xDE ? Case::upper : Case::lower);
    if (c >= 0x100 && c <= 0x17F) return letter(Script::latin, extended_a_case(c));
    if (c >= 0x218 && c <= 0x21B) return letter(Script::latin, c % 2 == 0 ? Case::upper : Case::lower);
    if (c >= 0x386 && c <= 0x3CE && c != 0x387)
        return letter(Script::greek, c <= 0x3AB ? Case::upper : Case::lower);
    if (c >= 0x400 && c <= 0x45F)
        return letter(Script::cyrillic, c <= 0x42F ? Case::upper : Case::lower);
    if (c == 0x490 || c == 0x491) return letter(Script::cyrillic, c == 0x490 ? Case::upper : Case::lower);
    if (c >= 0x5D0 && c <= 0x5EA) return letter(Script::hebrew, Case::none);
    if (c >= 0x5B0 && c <= 0x5C7) return {Kind::mark, Script::hebrew};
    if (c >= 0x621 && c <= 0x64A) return letter(Script::arabic, Case::none);
    if (c >= 0x64B && c <= 0x652) return {Kind::mark, Script::arabic};
    // Thai vowel signs and tone marks in this range count as letters, so they are not held to the
    // rule that a mark must follow a letter.
    if (c >= 0xE01 && c <= 0xE4E) return letter(Script::thai, Case::none);
    switch (c) {
        case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB5: case 0xB9: case 0xBC:
        case 0xBD: case 0xBE: case 0xA3: case 0xA2: case 0xA5: case 0x20AC: case 0xA7:
        case 0xA9: case 0xAE: case 0xAB: case 0xBB: case 0xBF: case 0xA1: case 0xB7:
        case 0x2013: case 0x2014: case 0x2018: case 0x2019: case 0x201A: case 0x201C:
        case 0x201D: case 0x201E: case 0x2022: case 0x2026: case 0x2116: case 0x2122:
        case 0x2030: case 0xAA: case 0xBA: case 0xD7: case 0xF7:
            return {Kind::common_sign};
        default:
            break;
    }
    if ((c >= 0x2190 && c <= 0x23FF) || (c >= 0x2500 && c <= 0x25FF) ||
        (c >= 0x2600 && c <= 0x26FF) || (c >= 0xE000 && c <= 0xF8FF))
        return {Kind::graphic};
    // Whatever no range or list above claims lands here, including letters of scripts that are not
    // handled.
    return {Kind::odd_sign};
}

// The accented letters (small) of the languages written in the Latin
// script with a single-byte code page.
constexpr const char *kLanguages[] = {
    "äöüß",                        // German
    "àâæçéèêëîïôœùûüÿ",            // French
    "áéíñóúü",                     // Spanish
    "áâãàçéêíóôõú",                // Portuguese
    "àèéìíîòóùú",                  // Italian
    "éëïöüèáó",                    // Dutch
    "æøåéó",                       // Danish, Norwegian
    "åäöé",                        // Swedish
    "äöåšž",                       // Finnish
    "áðéíóúýþæö",                  // Icelandic
    "àçéèíïòóúü",                  // Catalan
    "áčďéěíňóřšťúůýž",             // Czech
    "áäčďéíĺľňóôŕšťúýž",           // Slovak
    "ąćęłńóśźż",                   // Polish
    "áéíóöőúüű",                   // Hungarian
    "čšžćđ",                       // Slovenian, Croatian
    "ăâîșțşţ",                     // Romanian
    "çğıöşüâî",                    // Turkish
    "äõöüšž",                      // Estonian
    "ąčęėįšųūž",                   // Lithuanian
    "āčēģīķļņšūž",                 // Latvian
    "âêîôûŵŷáéíóúẁẃ",              // Welsh
};

// Folds a capital to its small form so that "Č" and "č" share one count and can be looked up in
// the small-letter alphabets. U+010C gives U+010D by adding one, while U+0178 has to jump back to
// U+00FF. Other characters come back unchanged.
uint32_t small_latin(uint32_t c) {
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x17F && extended_a_case(c) == Case::upper)
        return c == 0x178 ? 0xFF : c + 1;
    if (c >= 0x218 && c <= 0x21B && c % 2 == 0) return c + 1;
    return c;
}

std::vector<uint32_t> code_points(std::string_view utf8) {
    std::vector<uint32_t> out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = utf8_sequence(utf8.substr(i));
        const auto *p = reinterpret_cast<const unsigned char *>(utf8.data() + i);
        if (n == 0) {
            // A byte that starts no valid sequence becomes one U+FFFD and the scan moves on by a
            // single byte, so the loop always advances and picks up again at the next valid
            // character.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 9F, 0xC3 & 0x1F is 3, and 3 shifted by six with 0x1F added gives
        // 0xDF.
        uint32_t value = n == 1 ? p[0] : p[0] & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) value = (value << 6) | (p[k] & 0x3F);
        out.push_back(value);
        i += n;
    }
    return out;
}

const std::vector<std::set<uint32_t>> &language_letters() {
    // Built on the first call and kept, because the language cost is worked out again for each
    // candidate.
    static const std::vector<std::set<uint32_t>> sets = [] {
        std::vector<std::set<uint32_t>> out;
        for (const char *letters : kLanguages) {
            const std::vector<uint32_t> points = code_points(letters);
            out.emplace_back(points.begin(), points.end());
        }
        return out;
    }();
    return sets;
}

// One tally covers a candidate's whole text. The score can go below zero, and marks or rejected
// letters raise the character count without raising the plausible one.
struct Tally {
    double score = 0;
    size_t characters = 0, plausible = 0;
    std::map<uint32_t, size_t> accented;  // small accented Latin letters met
};

// Scores one word: a run of characters between spaces and ASCII
// punctuation.
void score_word(const std::vector<uint32_t> &points, const std::vector<Class> &classes,
                size_t begin, size_t end, Tally &tally) {
    // The scripts of the word's letters (a bit each) and its case pattern:
    // all lower, all upper, or a capital and then lower case.
    unsigned scripts = 0;
    // A word of one cased letter passes whatever its case. From the second cased letter on, the
    // case must stay the same: "Abc" and "ABC" pass, "aB" fails at the second letter and "ABc" at
    // the third.
    bool case_ok = true;
    Case first = Case::none, second = Case::none;
    size_t cased = 0;
    for (size_t i = begin; i < end; ++i) {
        const Class &k = classes[i];
        if (k.kind != Kind::letter && k.kind != Kind::ascii_letter) continue;
        // ASCII letters carry the Latin script, so a Cyrillic word with one ASCII letter inside
        // already counts as mixed.
        scripts |= 1u << static_cast<unsigned>(k.script);
        // Hebrew, Arabic and Thai letters have no case; they count for the script test but leave
        // the case pattern alone.
        if (k.letter_case == Case::none) continue;
        if (cased == 0) {
            first = k.letter_case;
        } else if (cased == 1) {
            second = k.letter_case;
            if (first == Case::lower && second == Case::upper) case_ok = false;
        } else if (k.letter_case != second) {
            case_ok = false;
        }
        ++cased;
    }
    // Clearing the lowest set bit leaves zero when at most one bit was set, so a word without
    // letters passes as well.
    const bool one_script = (scripts & (scripts - 1)) == 0;
    // Greek spelling: the final sigma ends a word, and a word carries at
    // most one accented vowel.
    size_t greek_accents = 0;
    for (size_t i = begin; i < end; ++i)
        if ((points[i] >= 0x3AC && points[i] <= 0x3AF) || points[i] == 0x386 ||
            (points[i] >= 0x388 && points[i] <= 0x38F) || points[i] == 0x3CC || points[i] == 0x3CD ||
            points[i] == 0x3CE)
            ++greek_accents;
    // A final sigma condemns only itself when a letter follows, but a second accented vowel
    // condemns the Greek letters of the whole word.
    auto misspelt = [&](size_t i) {
        if (points[i] == 0x3C2 && i + 1 < end && classes[i + 1].kind == Kind::letter) return true;
        return greek_accents > 1 && classes[i].script == Script::greek;
    };
    // Callers pass i - 1 even when i is 0; the unsigned value then wraps to a huge number and
    // fails the test against `end`. The bounds also keep neighbours inside the word.
    auto is_letter = [&](size_t i) {
        return i >= begin && i < end &&
               (classes[i].kind == Kind::letter || classes[i].kind == Kind::ascii_letter);
    };
    auto is_digit = [&](size_t i) { return i >= begin && i < end && classes[i].kind == Kind::digit; };
    for (size_t i = begin; i < end; ++i) {
        const Class &k = classes[i];
        // Plain ASCII is skipped, but ASCII control characters go on to be counted and penalised.
        if (points[i] < 0x80 && k.kind != Kind::bad) continue;
        ++tally.characters;
        switch (k.kind) {
            case Kind::bad:
                tally.score -= 6;
                break;
            case Kind::graphic:
                tally.score -= 4;
                break;
            case Kind::odd_sign:
                tally.score -= 2;
                break;
            case Kind::common_sign:
                // A sign is penalised only with letters on both sides. The degree sign in "20°C"
                // has a digit before it and earns its half point.
                if (is_letter(i - 1) && is_letter(i + 1)) {
                    tally.score -= 2;
                } else {
                    tally.score += 0.5;
                    ++tally.plausible;
                }
                break;
            case Kind::mark:
                // A point or vowel sign belongs after a letter of its script.
                tally.score += is_letter(i - 1) && classes[i - 1].script == k.script ? 0 : -3;
                break;
            case Kind::letter:
                // The penalty falls on each non-ASCII letter, not once per word: four such letters
                // in a mixed-script word cost 12.
                if (!one_script || !case_ok || misspelt(i)) {
                    tally.score -= 3;
                } else if (is_digit(i - 1) || is_digit(i + 1)) {
                    tally.score -= 2;
                } else {
                    tally.score += 1;
                    ++tally.plausible;
                    // Only letters that passed the word rules are recorded, so a letter already
                    // penalised is not charged again by the language cost.
                    if (k.script == Script::latin) ++tally.accented[small_latin(points[i])];
                }
                break;
            default:
                break;
        }
    }
}

void score_text(std::string_view utf8, Tally &tally) {
    // ASCII reads the same in every candidate: nothing to score.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    const std::vector<uint32_t> points = code_points(utf8);
    std::vector<Class> classes;
    classes.reserve(points.size());
    for (uint32_t c : points) classes.push_back(classify(c));
    size_t begin = 0;
    // The loop goes one step past the last character to close a word that ends the text; the size
    // test comes first so that `classes` is not read out of range.
    for (size_t i = 0; i <= points.size(); ++i) {
        const bool edge = i == points.size() || classes[i].kind == Kind::space ||
                          classes[i].kind == Kind::separator;
        if (!edge) continue;
        // Adjacent separators leave an empty run, which is skipped. "d'été" is scored as two
        // words, since the apostrophe is ASCII punctuation.
        if (i > begin) score_word(points, classes, begin, i, tally);
        begin = i + 1;
    }
}

// The cost of the accented letters that the two languages using most of
// them do not use.
double language_cost(const std::map<uint32_t, size_t> &accented) {
    const auto &sets = language_letters();
    size_t total = 0;
    for (const auto &[c, n] : accented) total += n;
    if (total == 0) return 0;
    size_t best = 0;
    // Starting b at a lets a language pair with itself. A letter found in both alphabets is
    // counted once, so `covered` cannot exceed `total`.
    for (size_t a = 0; a < sets.size(); ++a)
        for (size_t b = a; b < sets.size(); ++b) {
            size_t covered = 0;
            for (const auto &[c, n] : accented)
                if (sets[a].count(c) || sets[b].count(c)) covered += n;
            best = std::max(best, covered);
        }
    // An uncovered letter earned 1 in its word and loses 3 here, a net of -2. With 10 accented
    // letters of which the best pair covers 8, the cost is 6.
    return 3.0 * static_cast<double>(total - best);
}

size_t high_bytes(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

}  // namespace

// Names iconv does not know are dropped, because constructing a CodePage from one would silently
// decode with the default page and rank it under the wrong name.
std::vector<std::string> guess_candidates() {
    static const char *const kCandidates[] = {
        "WINDOWS-1252", "CP850",       "CP437",       "WINDOWS-1250",      "CP852",
        "WINDOWS-1251", "CP866",       "KOI8-R",      "UTF-8",             "WINDOWS-1257",
        "WINDOWS-1254", "CP857",       "WINDOWS-1253", "CP737",            "CP865",
        "CP861",        "CP860",       "CP863",       "WINDOWS-1255",      "WINDOWS-1256",
        "CP874",        "MACINTOSH",   "MAC-CYRILLIC", "MAC-CENTRALEUROPE", "MAC-GREEK",
    };
    std::vector<std::string> out;
    for (const char *name : kCandidates)
        if (known(name)) out.push_back(name);
    return out;
}

std::vector<Candidate> rank_code_pages(const std::vector<std::string> &texts,
                                       const std::string &prefer) {
    // The value texts.size() means no sample yet. The first text with a high byte takes the place
    // and only a strictly larger count replaces it: counts of 0, 2, 5, 5 select index 2.
    size_t sample = texts.size();
    for (size_t i = 0; i < texts.size(); ++i)
        if (sample == texts.size() ? high_bytes(texts[i]) > 0
                                   : high_bytes(texts[i]) > high_bytes(texts[sample]))
            sample = i;
    // Only texts with bytes outside ASCII read differently; they are
    // decoded together, a line each, once per candidate.
    std::string joined;
    // The newline classifies as a space, so the last word of one text does not merge with the
    // first of the next.
    for (const std::string &text : texts)
        if (high_bytes(text) > 0) (joined += text) += '\n';
    std::vector<Candidate> ranked;
    for (const std::string &name : guess_candidates()) {
        const CodePage page(name);
        Tally tally;
        score_text(page.to_utf8(joined), tally);
        Candidate c;
        c.code_page = name;
        c.score = tally.score - language_cost(tally.accented);
        c.characters = tally.characters;
        c.plausible = tally.plausible;
        // When no text has bytes outside ASCII the sample stays empty and all scores are 0, so the
        // order comes from the preference and the candidate list alone.
        if (sample < texts.size()) c.sample = page.to_utf8(texts[sample]);
        ranked.push_back(std::move(c));
    }
    const std::string preferred = canonical_name(prefer);
    std::stable_sort(ranked.begin(), ranked.end(), [&](const Candidate &a, const Candidate &b) {
        // Points are multiples of one half, which doubles hold exactly, so comparing for equality
        // finds real ties. The stable sort then keeps candidate order among those the preference
        // does not settle.
        if (a.score != b.score) return a.score > b.score;
        return a.code_page == preferred && b.code_page != preferred;
    });
    return ranked;
}

}  // namespace kv::text
