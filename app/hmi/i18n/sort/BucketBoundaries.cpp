/*
 * Finds the strings at which the buckets of an ICU alphabetic index begin in collation order. It
 * collects probe strings, sorts them as the index does and asks the index for the bucket of each
 * one; wherever the answer changes, a range starts. A bucket can have several starts, because
 * names from separate stretches of the order may share it.
 */
#include "app/hmi/i18n/sort/BucketBoundaries.h"

#include <algorithm>
#include <memory>

#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

namespace qrn { namespace hmi { namespace i18n { namespace sort {

namespace {
const UChar kIndexBoundaryMark = 0xFDD0;
const UChar kScriptBoundaryMark = 0xFDD1;
const UChar kHiddenBucketSuffix = 0xFFFF;
}

std::vector<icu::UnicodeString> BucketBoundaries::candidates(
    const icu::Collator& collator, const std::vector<icu::UnicodeString>& labels, UErrorCode& status)
{
    std::vector<icu::UnicodeString> result;
    // The empty string sorts before all others and so probes the very beginning of the order.
    result.push_back(icu::UnicodeString());
    for (const icu::UnicodeString& label : labels) {
        result.push_back(label);
        // U+FFFF has the highest primary weight, so this probe lies behind the names that begin
        // with the label and shows whether another bucket takes over there.
        result.push_back(icu::UnicodeString(label).append(kHiddenBucketSuffix));
    }
    icu::UnicodeSet contractions;
    ucol_getContractionsAndExpansions(collator.toUCollator(), contractions.toUSet(), nullptr, false, &status);
    {
        icu::UnicodeSetIterator it(contractions);
        while (it.next()) {
            if (!it.isString()) {
                continue;
            }
            const icu::UnicodeString& s = it.getString();
            // Of the collator's contractions only those led by a boundary mark are probes; a mark
            // standing alone is left out.
            if (s.length() > 1 && (s.charAt(0) == kIndexBoundaryMark || s.charAt(0) == kScriptBoundaryMark)) {
                result.push_back(s);
            }
        }
    }
    return result;
}

std::vector<std::vector<icu::UnicodeString>> BucketBoundaries::derive(
    icu::AlphabeticIndex& index, const std::vector<icu::UnicodeString>& labels, UErrorCode& status)
{
    // Position i stands for both labels[i] and bucket i, so the labels must come in the index's
    // bucket order.
    std::vector<std::vector<icu::UnicodeString>> ranges(labels.size());
    // ICU assigns names to buckets on primary strength; order the candidates
    // the same way.
    std::unique_ptr<icu::Collator> primary(index.getCollator().clone());
    if (!primary) {
        status = U_MEMORY_ALLOCATION_ERROR;
        return ranges;
    }
    primary->setStrength(icu::Collator::PRIMARY);
    std::vector<icu::UnicodeString> all = candidates(*primary, labels, status);
    std::stable_sort(all.begin(), all.end(), [&primary](const icu::UnicodeString& a, const icu::UnicodeString& b) {
        UErrorCode ignored = U_ZERO_ERROR;
        return primary->compare(a, b, ignored) == UCOL_LESS;
    });
    int32_t previous = -1;
    for (const icu::UnicodeString& candidate : all) {
        int32_t bucket = index.getBucketIndex(candidate, status);
        if (U_FAILURE(status)) {
            break;
        }
        // Only a change of bucket is recorded: for the answers 0, 1, 1, 2, 1 bucket 1 gets the
        // second and the fifth probe as starts.
        if (bucket != previous && bucket >= 0 && bucket < static_cast<int32_t>(ranges.size())) {
            ranges[bucket].push_back(candidate);
        }
        previous = bucket;
    }
    for (size_t i = 0; i < ranges.size(); ++i) {
        // A bucket that no probe reached, also after a break on an error, starts at its own label.
        if (ranges[i].empty()) {
            ranges[i].push_back(labels[i]);
        }
    }
    return ranges;
}

}}}}
