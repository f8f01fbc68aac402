// MP3 files made by lame and by ffmpeg play through the decoder control and
// the real decoder thread: the total time that reaches the application
// (Message 12) agrees with ffprobe's duration, play-time messages (11) rise
// to the end, and the end of the track is reported to the player once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/media/common/FSDirectory.h"
#include "app/media/common/FSFile.h"
#include "tests/app/media/common/DecoderRelay.h"
#include "tests/app/media/decoder/DecoderThreadTestSupport.h"
#include "tests/app/media/decoder/mp3/CommandOutput.h"
#include "tests/support/ScopedMediaRoot.h"

using namespace qrn::halden2::media::common;
using namespace qrn::halden2::media::common::test;
using qrn::halden2::media::decoder::DecoderThread;
using qrn::halden2::media::decoder::test::RecordingSink;
using qrn::halden2::media::decoder::test::TestDecoderThread;

TEST(DecoderControlMp3, TotalTimeAgreesWithFfprobe)
{
    // QRN_ROOT must be set, because a std::string cannot be built from the null that getenv()
    // returns otherwise.
    const std::string dir = std::string(std::getenv("QRN_ROOT")) + "/mp3";
    // The && chain stops at the first failing tool and passes its status on. The directory is not
    // quoted, so its path must not contain spaces. The last file is resampled to 48000 Hz, so the
    // total time is checked at a second sample rate too.
    const std::string make = "mkdir -p " + dir + " && cd " + dir +
                             " && sox -n -r 44100 -c 2 -b 16 tone.wav synth 4.3 sine 440 vol 0.3"
                             " && lame --quiet -b 128 tone.wav lame_cbr.mp3"
                             " && lame --quiet -V 4 tone.wav lame_vbr.mp3"
                             " && ffmpeg -v error -y -i tone.wav -c:a libmp3lame -b:a 160k ffmpeg_lame.mp3"
                             " && ffmpeg -v error -y -i tone.wav -ar 48000 -c:a libshine -b:a 128k ffmpeg_shine.mp3";
    ASSERT_EQ(0, std::system(make.c_str())) << make;
    const qrn::test::ScopedMediaRoot medium(dir);

    ipc::Object* decoderEnd = nullptr;
    ipc::Object* playerEnd = nullptr;
    ASSERT_TRUE(ipc::createConnectionPair(decoderEnd, playerEnd));
    RecordingSink sink;
    TestDecoderThread thread(decoderEnd, sink.takeSendEnd(), false, nullptr);
    thread.enableAudioOutput();
    thread.startWithStackSize(DecoderThread::STACK_SIZE);
    {
        // This scope ends the harness first and then the directory with its files, both while the
        // decoder thread is still running.
        FSDirectory root(nullptr, dir, 1);
        // The harness gets its own link to the player end; the test's own link is dropped at the
        // end. The semaphore is new, so no other client competes for the decoder.
        ControlHarness harness("test.usb", ipc::linkObject(playerEnd), ipc::createNestableSemaphore());
        for (const char* name : {"lame_cbr.mp3", "lame_vbr.mp3", "ffmpeg_lame.mp3", "ffmpeg_shine.mp3"}) {
            SCOPED_TRACE(name);
            // atof() gives 0 for text that is no number, so a failed ffprobe is caught by the
            // check for more than 4 seconds.
            const double duration = std::atof(
                qrn::test::captureCommand("ffprobe -v quiet -show_entries format=duration -of default=nw=1:nk=1 " +
                                          dir + "/" + name)
                    .c_str());
            ASSERT_GT(duration, 4.0);
            FSFile* file = new FSFile(&root, name, 2, mdec::DecoderJob::ft_MpegAudio, 0);
            root.addChild(file);
            // One harness serves all four files; without clearing, the previous file's end of
            // track would satisfy the wait and be counted again.
            harness.events().clear();
            harness.messages().clear();
            harness.control().decoderPlay(file, 0, 0, qrn::media::decoder::ResumeInfo(), 256);
            ASSERT_TRUE(harness.runUntilEvent(mdec::sf_EndOfTrack, 20000));
            // The end event alone is not enough: the next round must start from Idle, and the
            // short run afterwards collects late messages.
            ASSERT_TRUE(harness.runUntil([&] { return harness.control().getState() == DecoderControl::Idle; }));
            harness.runFor(50);
            // If no total time arrives, this stays 0 and fails the comparison with ffprobe.
            uint32_t total = 0;
            uint32_t lastPosition = 0;
            for (const Message& m : harness.messages()) {
                EXPECT_EQ(0, m.index);
                if (m.kind == DecoderControl::MSG_TOTAL_TIME)
                    total = static_cast<uint32_t>(m.value);
                if (m.kind == DecoderControl::MSG_PLAY_TIME) {
                    // Equal positions may repeat, but a step back fails.
                    EXPECT_GE(static_cast<uint32_t>(m.value), lastPosition);
                    lastPosition = static_cast<uint32_t>(m.value);
                }
            }
            std::printf("%s: total %u s, ffprobe %.3f s\n", name, total, duration);
            // The total is in whole seconds: for 4.3, both 4 and 5 pass, while 3 is off by 1.3 and
            // fails.
            EXPECT_NEAR(duration, total, 1.0);
            // A duration of 4.3 is cut to 4, so the last position must be at least 3.
            EXPECT_GE(lastPosition + 1, static_cast<uint32_t>(duration));
            uint32_t position = 0, controlTotal = 0;
            harness.control().getPosition(position, controlTotal);
            EXPECT_EQ(total, controlTotal);
            // Tags, ds_Playing with the mute release, and one end of track.
            const std::vector<int32_t>& e = harness.events();
            auto playing = std::find(e.begin(), e.end(), mdec::makeDecoderEvent(mdec::ds_Playing, 0));
            // Both iterators are checked before the next line reads the event after ds_Playing.
            ASSERT_TRUE(playing != e.end() && playing + 1 != e.end());
            EXPECT_EQ(DecoderControl::ev_MuteRelease, *(playing + 1));
            // The values 0 to 5 are the end events. Exactly one may occur, and the last check
            // requires it to be the final event.
            EXPECT_EQ(1, std::count_if(e.begin(), e.end(), [](int32_t v) { return v >= 0 && v <= 5; }));
            EXPECT_EQ(mdec::sf_EndOfTrack, e.back());
        }
    }
    // The thread works on decoderEnd, so it is shut down before the connection ends are released.
    thread.shutdown();
    ipc::unlinkObject(playerEnd);
    ipc::unlinkObject(decoderEnd);
}
