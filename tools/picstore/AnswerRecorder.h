// The picture store's answers as a tool or a test sees them: a picture-store
// listener that keeps each answer of the store as one text line
// ("import 0 SALT#1#/.../f0000", "deleted SALT#...", "count 2", "reset 0").
// The store's worker calls it; the caller waits for the lines.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/hmi/dsi/picturestore/IDSIPictureStoreListener.h"

namespace qrn { namespace tools {

class AnswerRecorder : public halden2::hmi::dsi::picturestore::IDSIPictureStoreListener {
public:
    using ResourceLocatorPtr = halden2::hmi::dsi::picturestore::ResourceLocatorPtr;
    using ResourceLocatorList = halden2::hmi::dsi::picturestore::ResourceLocatorList;

    // Every answer kept so far, once `count` answers came or the time ran out.
    std::vector<std::string> waitForAnswers(size_t count, int timeoutMs);
    // The number of answers (not lines) so far.
    size_t answerCount();

    void importPictureResult(int32_t context, const ResourceLocatorPtr& requested, const ResourceLocatorPtr& stored,
                             int32_t result) override;
    void deletedPictures(const ResourceLocatorList& locators) override;
    void resetToFactorySettingsResult(int32_t result) override;

    // The store sends none of these.
    void invalidData(const halden2::hmi::dsi::picturestore::IntList&, int32_t) override {}
    void pictureExists(const ResourceLocatorPtr&, bool) override {}
    void freeSlots(int32_t, int32_t) override {}
    void getReferencesResult(const ResourceLocatorPtr&, const halden2::hmi::dsi::picturestore::IntList&) override {}
    void responseLRUPictures(int32_t, const ResourceLocatorList&) override {}
    void listResult(const ResourceLocatorList&, int32_t) override {}
    void listForContextResult(int32_t, const ResourceLocatorList&, int32_t) override {}
    void getPictureAttributesResult(const ResourceLocatorPtr&, const halden2::hmi::dsi::picturestore::PictureAttributeList&,
                                    int32_t) override {}
    void listForContextWithFilterResult(int32_t, const ResourceLocatorList&, int32_t) override {}
    void importPictureFromSourceResult(int32_t, const ResourceLocatorPtr&, const ResourceLocatorPtr&, int32_t) override {}
    void getRectanglePicturesGridResult(const halden2::hmi::dsi::picturestore::GeoPictureList&) override {}
    void getAvailableYearsResult(const halden2::hmi::dsi::picturestore::IntList&) override {}
    void getAvailableMonthsResult(const halden2::hmi::dsi::picturestore::IntList&) override {}
    void createFilterSetResult(int32_t) override {}
    void cloneFilterSetResult(int32_t, int32_t) override {}
    void getAvailableFoldersResult(int32_t, const halden2::hmi::dsi::picturestore::TextList&) override {}
    void countPicturesInContextResult(int32_t, int32_t, int32_t) override {}
    void listForContextWithFilterSortDistResult(int32_t, const ResourceLocatorList&, int32_t, float, float) override {}

private:
    void add(const std::vector<std::string>& lines);

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
    size_t m_Answers = 0;
};

}}
