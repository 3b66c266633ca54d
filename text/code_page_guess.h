// Which code page a table's text was most likely written in: every
// candidate decodes the same stored bytes, and the decodings are ranked by
// how much they read like text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::text {

// The code pages a guess tries, in the order that breaks ties (the most
// common ones first): the single-byte pages a table header can name,
// KOI8-R and UTF-8.
std::vector<std::string> guess_candidates();

struct Candidate {
    std::string code_page;  // iconv name
    double score = 0;       // higher reads more like text
    size_t characters = 0;  // characters outside ASCII in the decoded text
    size_t plausible = 0;   // of them: letters fitting their word, common signs
    std::string sample;     // the sample value as this candidate decodes it
};

// Ranks the candidates for the stored texts (values of character fields
// and memos, in the table's bytes), best first.  `prefer` (an iconv name,
// may be "") wins ties against the others.
//
// How a decoding is scored: only characters outside ASCII count, since
// ASCII reads the same in every candidate.  A letter scores when it fits
// its word (one script per word; the word's case is all lower, all upper
// or capitalised; no digit glued to it), common signs (degree, currency,
// fractions, quotes, dashes) score a little where they stand beside
// digits or at a word's edge, and odd signs, box drawing, control
// characters and undefined bytes cost.  Over the whole text, accented
// Latin letters are matched with the letters of the languages that use
// them: those that the two best-matching languages do not use cost too
// (so "Pøíliš" loses against "Příliš").  The sample is the value with the
// most bytes outside ASCII.
std::vector<Candidate> rank_code_pages(const std::vector<std::string> &texts,
                                       const std::string &prefer = "");

}  // namespace kv::text
