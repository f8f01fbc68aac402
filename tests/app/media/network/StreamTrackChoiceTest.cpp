// The stream track choice's tables and the shuffle order: file types by
// MIME type and extension, the score of a server item's resources (http
// only), and StreamShuffler passes, picks that end once nothing plays, the
// ring above 4096 positions and the history of 100.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/media/network/DidlObject.h"
#include "app/media/network/StreamShuffler.h"
#include "app/media/network/StreamTrackChoice.h"
#include "lib/media/upnp/NetworkAddress.h"

using namespace qrn::halden2::media::network;
using qrn::media::playlist::ShuffleRandom;
using qrn::media::upnp::NetworkAddress;

namespace {

// Checks the choice of a playable resource and the order in which a shuffled folder is played. The
// first tests are tables over static functions that map a MIME type or URL to a file type and rate
// a resource by its address against the server's. The shuffler tests play the part of its caller:
// they pick a position, then report it as played or skipped, since the later picks depend on those
// reports. The random seeds are fixed, so a failing sequence can be repeated.
TEST(StreamTrackChoiceTest, FileTypeTables)
{
    // Type 0 stands for an unknown MIME type. Upper and lower case are equal, but the whole text
    // must match: "audio/mpeg3" gets 0 although it begins with a known type.
    const struct {
        const char* mime;
        int32_t type;
    } mimes[] = {{"audio/mpeg", 1}, {"AUDIO/MPEG", 1}, {"audio/x-ms-wma", 6}, {"audio/ms-wma", 6},
                 {"audio/mp4", 7},  {"audio/wav", 9},  {"audio/aac", 2},      {"audio/ogg", 5},
                 {"audio/vorbis", 5}, {"application/ogg", 5}, {"audio/x-flac", 10}, {"audio/flac", 10},
                 {"audio/L16", 0},  {"", 0},           {"audio/mpeg3", 0}};
    for (const auto& row : mimes)
        EXPECT_EQ(row.type, StreamTrackChoice::fileTypeForMime(row.mime)) << row.mime;

    // The extension must end the URL, so "a.mp3?x=1" gets 0: the query is not cut off first.
    const struct {
        const char* url;
        int32_t type;
    } urls[] = {{"http://1.2.3.4:80/a.mp3", 1}, {"http://1.2.3.4:80/a.MP3", 1}, {"x.wma", 6}, {"x.m4a", 7},
                {"x.m4b", 7}, {"x.m4p", 7}, {"x.mp4", 7}, {"x.m4v", 7}, {"x.3gp", 7}, {"x.wav", 9},
                {"x.aac", 2}, {"x.ogg", 5}, {"x.oga", 5}, {"x.ogx", 5}, {"x.ogv", 5}, {"x.ogm", 5},
                {"x.flac", 10}, {"http://1.2.3.4:80/a.mp3?x=1", 0}, {"noextension", 0}, {"x.mp", 0}};
    for (const auto& row : urls)
        EXPECT_EQ(row.type, StreamTrackChoice::fileTypeForExtension(row.url)) << row.url;
}

TEST(StreamTrackChoiceTest, ResourceScores)
{
    const NetworkAddress server("192.168.1.20:8200");
    const struct {
        const char* protocol;
        const char* url;
        int score;
    } rows[] = {
        {"http-get", "http://192.168.1.20:8200/a.mp3", 5},
        {"http-get", "http://192.168.1.21:8200/a.mp3", 4},
        {"http-get", "http://10.0.0.1:80/a.mp3", 1},
        // A host name, no port, another scheme or protocol: never chosen.
        {"http-get", "http://media.local:8200/a.mp3", 0},
        {"http-get", "http://192.168.1.20/a.mp3", 0},
        {"http-get", "rtsp://192.168.1.20:554/a.mp3", 0},
        {"http-get", "file:///etc/passwd", 0},
        {"rtsp-rtp-udp", "http://192.168.1.20:8200/a.mp3", 0},
        {"internal", "http://192.168.1.20:8200/a.mp3", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.score, StreamTrackChoice::resourceScore(row.protocol, row.url, server)) << row.url;
}

TEST(StreamTrackChoiceTest, BestResourceNearestHostFirstOnTie)
{
    // Against this server the four resources below score 0, 1, 4 and 4. The tie goes to the one
    // listed first, near.m4a, whose MIME type audio/mp4 gives file type 7.
    const NetworkAddress server("192.168.1.20:8200");
    DidlObject item;
    item.resources.push_back({"http-get", "audio/mpeg", "http://media.local:8200/name.mp3"});
    item.resources.push_back({"http-get", "audio/x-flac", "http://10.1.1.1:80/far.flac"});
    item.resources.push_back({"http-get", "audio/mp4", "http://192.168.1.7:80/near.m4a"});
    item.resources.push_back({"http-get", "audio/wav", "http://192.168.1.8:80/tie.wav"});
    std::string url;
    int32_t type = -1;
    ASSERT_TRUE(StreamTrackChoice::bestResource(item, server, url, type));
    EXPECT_EQ("http://192.168.1.7:80/near.m4a", url);
    EXPECT_EQ(7, type);

    DidlObject none;
    // An address without a port scores 0, so this item has nothing to choose.
    none.resources.push_back({"http-get", "audio/mpeg", "http://127.0.0.1/a.mp3"});
    EXPECT_FALSE(StreamTrackChoice::bestResource(none, server, url, type));
    // A failed choice clears both outputs; they still held the URL and type of the successful call
    // above.
    EXPECT_EQ("", url);
    EXPECT_EQ(0, type);
}

TEST(StreamTrackChoiceTest, AudioItemClasses)
{
    // One object serves all rows, with just its class replaced. A longer class has to continue
    // with a dot, which is why "audioItemX" is no audio item.
    DidlObject object;
    const struct {
        const char* upnpClass;
        bool audio;
    } rows[] = {{"object.item.audioItem", true}, {"object.item.audioItem.musicTrack", true},
                {"object.item.audioItemX", false}, {"object.item.videoItem", false},
                {"object.container", false}};
    for (const auto& row : rows) {
        object.upnpClass = row.upnpClass;
        EXPECT_EQ(row.audio, StreamTrackChoice::isAudioItem(object)) << row.upnpClass;
    }
}

TEST(StreamShufflerTest, SkippedFoldersAndNewPassNotStartingWithLastTrack)
{
    // Positions 1 and 3 are sub-folders, the others audio items.
    const std::set<int32_t> folders = {1, 3};
    // Many seeds, because a single one could avoid a repeated track by luck.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        ShuffleRandom random(seed);
        StreamShuffler shuffler(random, 5);
        int32_t last = -1;
        for (int pass = 0; pass < 3; ++pass) {
            std::set<int32_t> played;
            // A pass is complete after the three audio positions 0, 2 and 4; skipped folders do
            // not count towards it.
            while (played.size() < 3) {
                const int32_t position = shuffler.pick();
                ASSERT_GE(position, 0);
                if (folders.count(position)) {
                    // Without this report the shuffler could not know that the position is done
                    // with, and would have no reason to stop offering it.
                    shuffler.markSkipped(static_cast<uint32_t>(position));
                    continue;
                }
                // Only the first track of the second and third pass is compared with the track
                // before it; in the first pass there is none yet.
                if (played.empty() && pass > 0) {
                    EXPECT_NE(last, position) << "seed " << seed;
                }
                EXPECT_TRUE(played.insert(position).second) << "a track twice in one pass";
                shuffler.markPlayed(static_cast<uint32_t>(position));
                last = position;
            }
        }
    }
}

TEST(StreamShufflerTest, NothingPlayableEndsThePass)
{
    ShuffleRandom random(7);
    StreamShuffler shuffler(random, 2);
    for (int n = 0; n < 2; ++n) {
        const int32_t position = shuffler.pick();
        ASSERT_GE(position, 0);
        shuffler.markSkipped(static_cast<uint32_t>(position));
    }
    // Both positions were skipped and none played, so a new pass would have nothing to offer
    // either.
    EXPECT_EQ(-1, shuffler.pick());
    ShuffleRandom other(7);
    StreamShuffler empty(other, 0);
    EXPECT_EQ(-1, empty.pick());
}

// A server that stops answering after a track played: every position is
// skipped, the one played last too, and the pick ends (for a folder of
// one, of three, and above the tick limit). Picks that are neither played
// nor skipped (a step over several entries of the pushed list) never end
// the order.
TEST(StreamShufflerTest, EveryPickEndsOnceNothingPlays)
{
    // The sizes cover a folder of one, a small one, and one just above MAX_TICKED, where the order
    // is kept in another way.
    for (uint32_t n : {1u, 3u, StreamShuffler::MAX_TICKED + 1}) {
        ShuffleRandom random(3);
        StreamShuffler shuffler(random, n);
        const int32_t first = shuffler.pick();
        ASSERT_GE(first, 0);
        shuffler.markPlayed(static_cast<uint32_t>(first));
        uint32_t offers = 0;
        for (int32_t position = shuffler.pick(); position >= 0; position = shuffler.pick()) {
            // The bound leaves room for the rest of the current pass and a whole further one: for
            // three positions, at most 7 offers. The assertion also leaves the test, so an order
            // that never ends cannot hang it.
            ASSERT_LE(++offers, 2 * n + 1) << n << " positions: the pick does not end";
            shuffler.markSkipped(static_cast<uint32_t>(position));
        }
    }
    ShuffleRandom random(5);
    // Twenty picks over two positions go far beyond one pass, with nothing reported between them.
    StreamShuffler steps(random, 2);
    for (int n = 0; n < 20; ++n)
        ASSERT_GE(steps.pick(), 0) << "step " << n;
}

TEST(StreamShufflerTest, HistoryBackAndForwardAndItsBound)
{
    ShuffleRandom random(3);
    // With 300 positions the 120 plays stay within one pass, so the positions differ and a wrong
    // step in the history shows up.
    StreamShuffler shuffler(random, 300);
    std::vector<int32_t> played;
    for (int n = 0; n < 120; ++n) {
        const int32_t position = shuffler.pick();
        shuffler.markPlayed(static_cast<uint32_t>(position));
        played.push_back(position);
    }
    // The 20 oldest of the 120 plays have been dropped.
    EXPECT_EQ(100u, shuffler.historyLength());
    // Back along the last 100, then the start of the history.
    for (int n = 1; n < 100; ++n)
        ASSERT_EQ(played[played.size() - 1 - n], shuffler.previous());
    // Forward again through what was played.
    for (int n = 98; n >= 0; --n)
        ASSERT_EQ(played[played.size() - 1 - n], shuffler.pick());
    // The forward steps ended at played[119]. 99 steps back reach played[20], the oldest one kept,
    // so the next step back finds nothing and leaves the history empty.
    for (int n = 1; n < 100; ++n)
        shuffler.previous();
    EXPECT_EQ(-1, shuffler.previous());
    EXPECT_EQ(0u, shuffler.historyLength());
}

TEST(StreamShufflerTest, RingAboveTickLimitKeepsRecentAway)
{
    ShuffleRandom random(11);
    // Above MAX_TICKED the shuffler promises less: a position stays away for the last RING_SIZE
    // plays, not for a whole pass.
    const uint32_t n = StreamShuffler::MAX_TICKED + 100;
    StreamShuffler shuffler(random, n);
    std::vector<int32_t> recent;
    for (int i = 0; i < 3000; ++i) {
        const int32_t position = shuffler.pick();
        ASSERT_GE(position, 0);
        ASSERT_LT(static_cast<uint32_t>(position), n);
        // The sizes are unsigned, so the subtraction is made only once more than RING_SIZE plays
        // exist; before that all plays are compared.
        const size_t from = recent.size() > StreamShuffler::RING_SIZE ? recent.size() - StreamShuffler::RING_SIZE : 0;
        for (size_t k = from; k < recent.size(); ++k)
            ASSERT_NE(recent[k], position) << "picked within the last " << StreamShuffler::RING_SIZE;
        // Reported and stored after the comparison, as the position would otherwise be found equal
        // to itself.
        shuffler.markPlayed(static_cast<uint32_t>(position));
        recent.push_back(position);
    }
}

}
