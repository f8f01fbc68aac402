// libFuzzer target over the picture IPC provider's request handling: the
// input is one received request (at most the 2048-byte request buffer),
// handled against a reader over a small picture. The named object is
// missing, so replies fail without leaving the process.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/hmi/picserver/ipc/PictureIPCProvider.h"
#include "tests/lib/hmi/picserver/MemoryPictureReader.h"

using qrn::hmi::picserver::ipc::PictureIPCProvider;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QRN_LOG", "6", 0);
    ::setenv("QRN_IPC_DIR", "/nonexistent-qrn-fuzz", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static qrn::test::MemoryPictureReader reader(std::string(5000, 'p'), 3);
    static PictureIPCProvider provider(&reader, "qrn.fuzz.picserver.missing");
    qrn::hmi::picserver::ipc::IPCBuffer& request = provider.requestBuffer();
    request.reset();
    const size_t n = size < static_cast<size_t>(request.getCapacity()) ? size : request.getCapacity();
    std::memcpy(request.getData(), data, n);
    request.setReceived(static_cast<uint32_t>(n));
    provider.handle();
    return 0;
}
