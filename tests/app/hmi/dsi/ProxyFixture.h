// Fixture of the request-proxy tests: requests encoded by the HMI test peer
// are injected into the installed communication client as received bytes,
// so that they take the real delivery queue into the interface's proxy; the
// proxy's log and the error replies it sends are collected.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/hmi/dsi/HmiPeer.h"
#include "tests/app/hmi/dsi/InstalledClient.h"
#include "tests/app/hmi/dsi/RecordingMediaBase.h"
#include "tests/common/logging/CapturingLogBackEnd.h"

namespace qrn { namespace test {

class ProxyFixture : public ::testing::Test {
protected:
    // `interface` is the peer's name of the interface; error replies of
    // instance 2 go out as `replyEventId`.
    ProxyFixture(const std::string& proxyLogger, const std::string& interface, uint32_t replyEventId)
        : capture(common::logging::LogConfig::parse("1")), m_ProxyLogger(proxyLogger), m_Interface(interface),
          m_Replies(replyEventId)
    {
    }

    void SetUp() override
    {
        installedClient();
        repliesBefore = installedClient().fake->sentWithId(m_Replies).size();
    }

    // Encodes the calls with the peer (instance 2 unless a call names
    // another) and hands them to the client as received bytes, in order.
    void deliver(const std::vector<std::string>& calls)
    {
        std::vector<std::string> withOptions;
        for (const std::string& call : calls) {
            std::string options = "_interface='" + m_Interface + "'";
            if (call.find("_instance") == std::string::npos) {
                options += ", _instance=2";
            }
            std::string c = call;
            c.insert(c.size() - 1, (c[c.size() - 2] == '(' ? "" : ", ") + options);
            withOptions.push_back(c);
        }
        for (const std::string& hex : hmiPeer("request", withOptions)) {
            installedClient().inject(fromHex(hex));
        }
    }

    // Delivers the requests (peer call, call as journalled) to the objects
    // tagged a and b of instance 2, and `more` after them; expects each
    // journalled by a, then b, and `moreJournal` after them, with no
    // complaint in the proxy's log and no error reply.
    void expectArrivalAtAB(const std::vector<std::pair<std::string, std::string>>& requests,
                           const std::vector<std::string>& more = {},
                           const std::vector<std::string>& moreJournal = {})
    {
        std::vector<std::string> calls, expected;
        for (const auto& r : requests) {
            calls.push_back(r.first);
            expected.push_back("a:" + r.second);
            expected.push_back("b:" + r.second);
        }
        calls.insert(calls.end(), more.begin(), more.end());
        expected.insert(expected.end(), moreJournal.begin(), moreJournal.end());
        deliver(calls);
        ASSERT_TRUE(journal.waitFor(expected.size()));
        EXPECT_EQ(expected, journal.calls());
        EXPECT_TRUE(proxyLog(5).empty());
        EXPECT_TRUE(replies().empty());
    }

    std::vector<std::string> proxyLog(int level)
    {
        std::vector<std::string> lines;
        for (const auto& r : capture.backEnd().recordsOf(m_ProxyLogger)) {
            if (r.level == level) {
                lines.push_back(r.text);
            }
        }
        return lines;
    }

    size_t countLog(const std::string& text)
    {
        size_t n = 0;
        for (const auto& r : capture.backEnd().records()) {
            n += r.text == text;
        }
        return n;
    }

    // Waits up to ten seconds until `text` was logged `times` times.
    bool waitForLog(const std::string& text, size_t times = 1)
    {
        for (int i = 0; i < 1000 && countLog(text) < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return countLog(text) >= times;
    }

    // The error replies sent since the test began, as hex.
    std::vector<std::string> replies()
    {
        std::vector<std::string> hex;
        for (const Bytes& b : sentSince(m_Replies, repliesBefore)) {
            hex.push_back(toHex(b));
        }
        return hex;
    }

    ScopedLogCapture capture;
    CallJournal journal;
    size_t repliesBefore = 0;

private:
    std::string m_ProxyLogger;
    std::string m_Interface;
    uint32_t m_Replies;
};

}}
