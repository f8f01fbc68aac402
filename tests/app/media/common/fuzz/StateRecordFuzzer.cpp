// The state restorer's record check on arbitrary bytes: a header record,
// then a record of kind 0 to 3 checked on the worker's side and handed in a
// second time, over a small folder tree of empty files. Every read must stay
// inside the record (the check copies it into memory of exactly its size)
// and end with a defined answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/media/common/FSPartitionContext.h"
#include "app/media/common/FSPlayer.h"
#include "app/media/common/FSStateRestorer.h"
#include "app/media/common/task/MessageQueue.h"
#include "app/media/common/task/Worker.h"
#include "common/ipc/Ipc.h"
#include "tests/support/TempDirs.h"

using namespace qrn::halden2::media::common;
using qrn::common::ipc::RpcBuffer;

namespace {

struct Fixture {
    Fixture()
    {
        const std::string make = "cd '" + root + "' && mkdir -p a b/c && : > a/1.mp3 && : > a/2.mp3" +
                                 " && : > b/c/3.mp3 && : > b/4.mp3 && : > 5.mp3";
        if (std::system(make.c_str()) != 0) {
            std::abort();
        }
        // The player attaches to the decoder's connection and mutex by name;
        // nothing plays here, so the decoder's end is never read.
        if (!qrn::common::ipc::createConnectionPair(decoderEnd, playerEnd) ||
            !qrn::common::ipc::registerNamedObject(DECODER_CONNECTION, playerEnd, qrn::common::ipc::rn_LocalOnly) ||
            !qrn::common::ipc::registerNamedObject(DECODER_MUTEX, mutex, qrn::common::ipc::rn_LocalOnly)) {
            std::abort();
        }
        player.reset(new FSPlayer("fuzz", queue, worker));
        player->addPartition(0, root);
        player->finishMediumCheck();
    }
    ~Fixture()
    {
        player.reset();
        qrn::common::ipc::unregisterNamedObject(DECODER_CONNECTION);
        qrn::common::ipc::unregisterNamedObject(DECODER_MUTEX);
        qrn::common::ipc::unlinkObject(playerEnd);
        qrn::common::ipc::unlinkObject(decoderEnd);
        qrn::common::ipc::unlinkObject(mutex);
    }

    static constexpr const char* DECODER_CONNECTION = "qrn.media.decoder.player";
    static constexpr const char* DECODER_MUTEX = "qrn.media.decoder.mutex";
    qrn::common::ipc::Object* decoderEnd = nullptr;
    qrn::common::ipc::Object* playerEnd = nullptr;
    qrn::common::ipc::Object* mutex = qrn::common::ipc::createNestableSemaphore();
    qrn::test::TempDir folder;
    const std::string root = folder.path();
    MessageQueue queue;
    Worker worker{"fuzz"};
    std::unique_ptr<FSPlayer> player;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 7) {
        return 0;
    }
    FSPartitionContext* partition = fixture.player->getPartition(0);
    if (partition == nullptr) {
        return 0;
    }
    FSStateRestorer& restorer = fixture.player->getStateRestorer();
    RpcBuffer header(const_cast<uint8_t*>(data + 1), 6, 6);
    restorer.open(*partition, FSPartitionContext::rk_Header, header, 0);
    const int32_t kind = data[0] % 4;
    const uint32_t n = static_cast<uint32_t>(size - 7);
    RpcBuffer record(const_cast<uint8_t*>(data + 7), n, n);
    if (restorer.open(*partition, kind, record, 0) == FSStateRestorer::r_Checking) {
        restorer.performOperation();
        restorer.finishOperation(fixture.queue);
        record.setPos(0);
        const int32_t result = restorer.open(*partition, kind, record, 0);
        if (result != FSStateRestorer::r_Applied && result != FSStateRestorer::r_NotApplicable) {
            std::abort();
        }
    }
    // An applied position stays pending: nothing runs the track changer.
    partition->clearTransition();
    return 0;
}
