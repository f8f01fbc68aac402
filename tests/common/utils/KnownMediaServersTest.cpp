#include "common/utils/KnownMediaServers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using qrn::common::utils::KnownMediaServers;

TEST(KnownMediaServersTest, HostPortOfUrl)
{
    const struct { const char* url; bool ok; const char* hostPort; } cases[] = {
        {"http://192.168.1.5:8200/Art/1.jpg", true, "192.168.1.5:8200"},
        {"HTTP://Media.Local/x", true, "media.local:80"},
        {"http://10.0.0.1:08200", true, "10.0.0.1:8200"},
        {"http://[fe80::1]:9000/a", true, "[fe80::1]:9000"},
        {"http://10.0.0.1:8200?x", true, "10.0.0.1:8200"},
        {"http://known:8200@evil:80/", false, ""},
        {"https://10.0.0.1:8200/", false, ""},
        {"file:///etc/passwd", false, ""},
        {"http://", false, ""},
        {"http://:80/", false, ""},
        {"http://h:/", false, ""},
        {"http://h:0/", false, ""},
        {"http://h:65536/", false, ""},
        {"http://h:12a/", false, ""},
    };
    for (const auto& c : cases) {
        std::string hostPort;
        EXPECT_EQ(c.ok, KnownMediaServers::hostPortOfUrl(c.url, hostPort)) << c.url;
        if (c.ok) {
            EXPECT_EQ(c.hostPort, hostPort) << c.url;
        }
    }
}

TEST(KnownMediaServersTest, KnownUrlsFollowTheSet)
{
    KnownMediaServers::clear();
    EXPECT_FALSE(KnownMediaServers::isKnownUrl("http://10.0.0.2:8200/a.jpg"));
    KnownMediaServers::set("10.0.0.2:8200");
    EXPECT_TRUE(KnownMediaServers::isKnownUrl("http://10.0.0.2:8200/a.jpg"));
    EXPECT_FALSE(KnownMediaServers::isKnownUrl("http://10.0.0.2:8201/a.jpg"));
    EXPECT_FALSE(KnownMediaServers::isKnownUrl("http://10.0.0.2/a.jpg"));
    KnownMediaServers::remove("10.0.0.2:8200");
    EXPECT_FALSE(KnownMediaServers::isKnownUrl("http://10.0.0.2:8200/a.jpg"));
    KnownMediaServers::remove("10.0.0.2:8200");  // one remove too many changes nothing
    EXPECT_FALSE(KnownMediaServers::contains("10.0.0.2:8200"));
}

TEST(KnownMediaServersTest, AnAddressStaysKnownUntilEverySetIsRemoved)
{
    KnownMediaServers::clear();
    KnownMediaServers::set("10.0.0.3:8200");  // server A
    KnownMediaServers::set("10.0.0.3:8200");  // server B on the same address
    KnownMediaServers::remove("10.0.0.3:8200");
    EXPECT_TRUE(KnownMediaServers::contains("10.0.0.3:8200"));
    KnownMediaServers::remove("10.0.0.3:8200");
    EXPECT_FALSE(KnownMediaServers::contains("10.0.0.3:8200"));
}

TEST(KnownMediaServersTest, SetAndLookUpFromManyThreads)
{
    KnownMediaServers::clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const std::string server = "10.0." + std::to_string(t) + "." + std::to_string(i % 50) + ":80";
                KnownMediaServers::set(server);
                KnownMediaServers::contains(server);
                KnownMediaServers::remove(server);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(KnownMediaServers::contains("10.0.0.1:80"));
}
