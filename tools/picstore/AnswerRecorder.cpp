/*
 * Turns the store's callbacks into text lines and lets another thread wait for them. Each callback
 * builds its lines first and hands them to add(), which appends them and counts one answer under
 * m_Mutex, then wakes waitForAnswers().
 */
#include "tools/picstore/AnswerRecorder.h"

#include <chrono>

#include "app/hmi/dsi/global/ResourceLocator.h"

namespace qrn { namespace tools {

namespace {

std::string text(const AnswerRecorder::ResourceLocatorPtr& locator)
{
    return locator && locator->locator ? *locator->locator : "-";
}

}

void AnswerRecorder::add(const std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.insert(m_Lines.end(), lines.begin(), lines.end());
    ++m_Answers;
    m_Changed.notify_all();
}

std::vector<std::string> AnswerRecorder::waitForAnswers(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Answers are counted, not lines: deleting two pictures adds three lines but one answer. After
    // a timeout the lines kept so far are returned, possibly none.
    m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Answers >= count; });
    return m_Lines;
}

size_t AnswerRecorder::answerCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Answers;
}

void AnswerRecorder::importPictureResult(int32_t, const ResourceLocatorPtr&, const ResourceLocatorPtr& stored,
                                         int32_t result)
{
    add({"result " + std::to_string(result) + " " + text(stored)});
}

void AnswerRecorder::deletedPictures(const ResourceLocatorList& locators)
{
    std::vector<std::string> lines;
    // A null list counts as empty, so the lone "count 0" line still makes an answer and ends the
    // wait.
    const size_t n = locators ? locators->size() : 0;
    for (size_t i = 0; i < n; ++i) {
        lines.push_back("deleted " + text((*locators)[i]));
    }
    lines.push_back("count " + std::to_string(n));
    add(lines);
}

void AnswerRecorder::resetToFactorySettingsResult(int32_t result) { add({"reset " + std::to_string(result)}); }

}}
