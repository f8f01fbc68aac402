// Finds where each bucket of an ICU alphabetic index begins in collation
// order. ICU does not publish a bucket's lower boundary, so it is derived from
// the bucket labels and the index's collator: every string at which ICU may
// start a bucket is one of the candidates below, and ICU's own getBucketIndex
// tells which bucket each candidate opens.
//
// Candidates: the empty string (the underflow bucket), each label, each label
// followed by U+FFFF (ICU's hidden buckets after multi-letter labels), and the
// collator's contractions that begin with U+FDD0 (index boundaries such as
// the Pinyin letters and the stroke counts of Chinese) or U+FDD1 (the first
// string of each script, where overflow and inflow buckets begin).
//
// A visible bucket may own more than one range of the collation: Chinese
// Pinyin puts both Latin names starting with A and Han characters read "a..."
// under the label A. Each range is returned, the lowest first.
#pragma once

#include <vector>

#include <unicode/alphaindex.h>
#include <unicode/unistr.h>

namespace qrn { namespace hmi { namespace i18n { namespace sort {

class BucketBoundaries {
public:
    // Call after all records have been added and before walking the buckets.
    // `labels` are the visible bucket labels in bucket order. The result has
    // one list of range starts per visible bucket; a bucket without any
    // range found keeps its label as its only boundary.
    static std::vector<std::vector<icu::UnicodeString>> derive(
        icu::AlphabeticIndex& index, const std::vector<icu::UnicodeString>& labels, UErrorCode& status);

private:
    static std::vector<icu::UnicodeString> candidates(
        const icu::Collator& collator, const std::vector<icu::UnicodeString>& labels, UErrorCode& status);
};

}}}}
